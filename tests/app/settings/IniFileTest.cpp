/*
 * Checks IniFile against fixed texts and small files. The read cases parse a text and look up a
 * section and key, expecting a value or nothing. The write cases call setValue and compare the
 * whole resulting text and the value read back. The file tests load and save in a temporary
 * folder: a missing file loads as empty text, bytes round-trip unchanged, a folder is an error
 * that empties the text, and files load up to MaxFileBytes but are refused one byte beyond it.
 */
#include "app/settings/IniFile.h"
#include "files/SafeFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using orvane::IniFile;

namespace {

// expected is nullopt where the key must not be found, which is distinct from an empty string for
// a key that is present with no value; name becomes the test's suffix through the generator at the
// end of the instantiation.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValue)
{
    const ReadCase& c = GetParam();
    // Each case parses its own text, so no state carries from one case to the next.
    EXPECT_EQ(IniFile(c.text).value(c.section, c.key), c.expected);
}

// The cases fix the parser's rules. Names compare without regard to case, and blanks and a CR
// before the line end are dropped. The first matching key wins, but a later section of the same
// name is searched too. Keys before any section, or on lines starting with ; or #, are not found.
// Only the first = splits key from value. A header missing its closing bracket still opens the
// section, and a leading byte order mark does not hide the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    testing::Values(ReadCase{"Plain", "[S]\nK=v\n", "S", "K", "v"},
                    ReadCase{"NamesIgnoreCase", "[serial Interface]\ncomPort=COM3\n", "SERIAL INTERFACE",
                             "COMPORT", "COM3"},
                    ReadCase{"BlanksAroundNamesAndValue", "  [ S ]  \n \t K \t=  \t a b \t \r\n", "S", "K",
                             "a b"},
                    ReadCase{"EmptyValueIsEmptyText", "[S]\nK=\n", "S", "K", ""},
                    ReadCase{"BlanksOnlyValueIsEmptyText", "[S]\nK=  \t\n", "S", "K", ""},
                    ReadCase{"MissingKey", "[S]\nOTHER=1\n", "S", "K", std::nullopt},
                    ReadCase{"MissingSection", "[T]\nK=1\n", "S", "K", std::nullopt},
                    ReadCase{"KeyInOtherSection", "[T]\nK=1\n[S]\n", "S", "K", std::nullopt},
                    ReadCase{"KeyBeforeAnySection", "K=1\n[S]\n", "S", "K", std::nullopt},
                    ReadCase{"CommentedKey", "[S]\n;K=1\n# K=2\n", "S", "K", std::nullopt},
                    ReadCase{"LineWithoutEquals", "[S]\nK\n", "S", "K", std::nullopt},
                    ReadCase{"FirstOfTwoKeys", "[S]\nK=first\nK=second\n", "S", "K", "first"},
                    ReadCase{"KeyInSecondSectionOfSameName", "[S]\nA=1\n[T]\nK=t\n[s]\nK=2\n", "S", "K", "2"},
                    ReadCase{"EqualsInValue", "[S]\nK=a=b\n", "S", "K", "a=b"},
                    ReadCase{"LastLineWithoutLineEnd", "[S]\nK=v", "S", "K", "v"},
                    ReadCase{"HeaderWithoutBracket", "[S\nK=v\n", "S", "K", "v"},
                    ReadCase{"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// before is the starting text and after is the exact text expected from setValue, so each case
// fixes line ends, spelling and placement byte for byte.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class IniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyWhatItMust)
{
    const WriteCase& c = GetParam();
    IniFile ini(c.before);
    ini.setValue(c.section, c.key, c.value);
    EXPECT_EQ(ini.text(), c.after);
    // The read-back is the written value up to its first CR or LF, because only that part is
    // stored: for v\nINJECTED=1 it is v, and no INJECTED line appears.
    EXPECT_EQ(ini.value(c.section, c.key),
              std::string(c.value).substr(0, std::string(c.value).find_first_of("\r\n")));
}

// A replacement keeps the line's key spelling and the blanks around the value. A new key goes
// after the last key line of the first matching section, ahead of trailing comments and blank
// lines. A new section goes at the end. A new line takes the line end of the first line, or LF in
// an empty text. A last line without a line end gains one only when something is added after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    testing::Values(
        WriteCase{"NewDocument", "", "S", "K", "v", "[S]\nK=v\n"},
        WriteCase{"ReplacesInPlaceKeepingSpellingAndBlanks",
                  "; top\r\n[serial]\r\n  comport = com3  \r\n[x]\r\n", "SERIAL", "COMPORT", "COM12",
                  "; top\r\n[serial]\r\n  comport = COM12  \r\n[x]\r\n"},
        WriteCase{"FillsEmptyValue", "[S]\nK=\nL=1\n", "S", "K", "v", "[S]\nK=v\nL=1\n"},
        WriteCase{"ReplacesFirstOfTwo", "[S]\nK=1\nK=2\n", "S", "K", "3", "[S]\nK=3\nK=2\n"},
        WriteCase{"AddsAfterLastKeyOfSection", "[A]\nX=1\n; note\n\n; about B\n[B]\nY=2\n", "a", "Z", "3",
                  "[A]\nX=1\nZ=3\n; note\n\n; about B\n[B]\nY=2\n"},
        WriteCase{"AddsRightAfterEmptySectionHeader", "[A]\n\n[B]\n", "A", "Z", "3", "[A]\nZ=3\n\n[B]\n"},
        WriteCase{"AddsToFirstOfTwoSameNamedSections", "[A]\nX=1\n[B]\n[A]\nY=2\n", "A", "Z", "3",
                  "[A]\nX=1\nZ=3\n[B]\n[A]\nY=2\n"},
        WriteCase{"AddsSectionAtEnd", "; only a comment\n", "S", "K", "v", "; only a comment\n[S]\nK=v\n"},
        WriteCase{"CrLfFileGetsCrLfLines", "[A]\r\nX=1\r\n", "B", "K", "v", "[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
        WriteCase{"MixedEndsFollowTheFirst", "[A]\nX=1\r\n", "A", "K", "v", "[A]\nX=1\r\nK=v\n"},
        WriteCase{"LastLineGainsLineEndWhenSomethingFollows", "[A]\r\nX=1", "A", "K", "v",
                  "[A]\r\nX=1\r\nK=v\r\n"},
        WriteCase{"LastLineKeepsMissingLineEndWhenReplaced", "[A]\nX=1", "A", "X", "22", "[A]\nX=22"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\r\nX=1\r\n", "A", "K", "v",
                  "\xEF\xBB\xBF[A]\r\nX=1\r\nK=v\r\n"},
        WriteCase{"ValueCutAtLineBreak", "[A]\n", "A", "K", "v\nINJECTED=1", "[A]\nK=v\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(IniFile, LoadsMissingFileAsEmptyAndSavesByteForByte)
{
    orvane::test::TempDir dir;
    IniFile ini;
    // A missing file is not an error: load returns 0 and the text is empty.
    EXPECT_EQ(ini.load(dir.file("absent.ini")), 0);
    EXPECT_EQ(ini.text(), "");

    // The byte order mark, a byte above 127, CRLF ends and a trailing blank line must all survive
    // load and save unchanged.
    const std::string original = "\xEF\xBB\xBF; caf\xE9\r\n[S]\r\nK = 1\r\n\r\n";
    orvane::test::writeFile(dir.file("a.ini"), original);
    ASSERT_EQ(ini.load(dir.file("a.ini")), 0);
    EXPECT_EQ(ini.text(), original);
    ASSERT_EQ(ini.save(dir.file("b.ini")), 0);
    EXPECT_EQ(orvane::test::readFile(dir.file("b.ini")), original);
}

TEST(IniFile, LoadReportsAFolderAsAnError)
{
    orvane::test::TempDir dir;
    IniFile ini("[S]\nK=1\n");
    // A failed load drops the text held before, so the object never keeps stale content after an
    // error.
    EXPECT_NE(ini.load(dir.path()), 0);
    EXPECT_EQ(ini.text(), "");
}

// A settings file is read whole up to its limit: one byte more is refused,
// and the limit itself is not (an exact-size file was once refused).
TEST(IniFile, LoadTakesAFileUpToItsSizeLimit)
{
    struct SizeCase {
        std::size_t bytes;
        bool loads;
    };
    const std::string header = "[S]\nK=v\n";
    // Worked sizes: at MaxFileBytes - 1 and at MaxFileBytes the file loads whole, its size matches
    // and K reads v. At MaxFileBytes + 1, load returns TooLarge and the text stays empty.
    for (const SizeCase c : {SizeCase{IniFile::MaxFileBytes - 1, true}, SizeCase{IniFile::MaxFileBytes, true},
                             SizeCase{IniFile::MaxFileBytes + 1, false}}) {
        SCOPED_TRACE(c.bytes);
        orvane::test::TempDir dir;
        std::string text = header;
        // The 8-byte header is padded with ; up to c.bytes. The padding forms a single comment
        // line without a line end, so K=v stays the only key.
        text.append(c.bytes - header.size(), ';');
        orvane::test::writeFile(dir.file("update.ini"), text);
        IniFile ini;
        const int result = ini.load(dir.file("update.ini"));
        if (c.loads) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(ini.text().size(), c.bytes);
            EXPECT_EQ(ini.value("S", "K"), std::optional<std::string>("v"));
        } else {
            EXPECT_EQ(result, orvane::files::FileFault::TooLarge);
            EXPECT_EQ(ini.text(), "");
        }
    }
}

}  // namespace
