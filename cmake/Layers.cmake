# One library per source folder, each seeing only the headers of the layers it
# links. orvane_layer(<target> <path>...) gives the target a view folder in the
# build tree holding links to the named paths (folders or single headers,
# relative to src/) and nothing else; headers are included as
# "<path>/Name.h" through it. Since a target gets the views of the libraries
# it links and of no others, an include that reaches up a layer finds no file
# and the build stops.
function(orvane_layer target)
  set(view ${CMAKE_BINARY_DIR}/layer-views/${target})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${view})
endfunction()
