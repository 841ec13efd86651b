#!/bin/sh
# Regenerates the sample update files. Usage: samples/make-samples.sh path/to/ruf-gen
set -eu
gen=${1:?usage: make-samples.sh path/to/ruf-gen}
# A relative path names a file from where the script was started, not from samples/.
case $gen in
  /*) ;;
  */*) gen=$PWD/$gen ;;
esac
cd "$(dirname "$0")"

"$gen" --model 710 --size 96 --seed 710 --comment " Astor: the radio reports no model number; the start command is XX" \
       --text "Astor update starting" -o 710-astor.ruf
"$gen" --model 720 --size 192 --base 0x1FF80 --seed 720 \
       --comment " Brenna 720: data runs across 0x20000 (extended segment addresses 1000 and 2000)" \
       --comment " With a personality slot chosen the extended-address records are skipped" -o 720-slots.ruf
"$gen" --model 740 --size 160 --base 0x8000 --seed 740 --comment " Model 740" -o 740-sample.ruf
"$gen" --model 740 --size 160 --base 0x8000 --seed 7401 \
       --comment " Model 740, different firmware at the same addresses: verifying it against" \
       --comment " a radio programmed with 740-sample.ruf reports a mismatch" -o 740-other.ruf
"$gen" --model 780 --size 128 --record-bytes 32 --seed 780 \
       --comment " Model 780: ':' lines go to the radio as text (CR only), each answered by ACK" -o 780-textlines.ruf
"$gen" --model 810 --size 128 --base 0x10000 --seed 810 --unlock --go 00010000 \
       --comment " Model 810: ':' lines go to the radio as text with CR LF" \
       --text "810 boot loader unlocked" -o 810-sample.ruf
"$gen" --model 730 --size 160 --base 0x08000000 --srec --seed 730 \
       --comment " Model QT730 in S-records: S0 header, S3 data, S7 end" -o 730-srec.ruf
"$gen" --model 750 --size 128 --base 0x4000 --seed 750 --comment " QR-750: binary records, no option of its own" -o 750-sample.ruf
"$gen" --model 760 --size 128 --base 0x6000 --seed 760 --comment " Corvel V: binary records, no option of its own" -o 760-sample.ruf
"$gen" --model 770 --size 128 --seed 770 --comment " Daven 770: binary records, no option of its own" -o 770-sample.ruf
"$gen" --model 771 --size 128 --seed 771 --comment " Daven 2 771: binary records, no option of its own" -o 771-sample.ruf
"$gen" --model 790 --size 96 --record-bytes 16 --seed 790 \
       --comment " Model 790: ':' lines go to the radio as text (CR only), each answered by ACK" -o 790-textlines.ruf
"$gen" --model 820 --size 96 --base 0x2000 --seed 820 \
       --comment " Model 820: ':' lines go to the radio as text with CR LF" -o 820-sample.ruf
