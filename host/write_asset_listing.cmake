# cmake -DDIST=... -DBRIDGE_DIR=... -DICON_DIR=... -DOUTPUT=... -P write_asset_listing.cmake
# Writes the GResource listing of everything the executable embeds. The file on disk changes
# only when the listing differs or a listed file is newer, so unchanged builds recompile nothing.
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR
    "The frontend's build output is missing (${DIST}/index.html).\n"
    "Run scripts/setup, which installs the frontend's packages and builds it.")
endif()

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(files "")
set(body "")
macro(add_entry alias path)
  xml_escape("${alias}" _alias)
  xml_escape("${path}" _path)
  string(APPEND body "    <file alias=\"${_alias}\" compressed=\"true\">${_path}</file>\n")
  list(APPEND files "${path}")
endmacro()

# The page's files, served below tessary://localhost/ (and by headless mode).
file(GLOB_RECURSE dist_files RELATIVE "${DIST}" LIST_DIRECTORIES false "${DIST}/*")
list(SORT dist_files)
string(APPEND body "  <gresource prefix=\"/tessary/web\">\n")
foreach(rel IN LISTS dist_files)
  add_entry("${rel}" "${DIST}/${rel}")
endforeach()
# The bridge scripts: /__tessary/bridge-<name>.js beside the page's own files.
file(GLOB bridge_files "${BRIDGE_DIR}/*.js")
list(SORT bridge_files)
foreach(path IN LISTS bridge_files)
  get_filename_component(name "${path}" NAME)
  add_entry("__tessary/bridge-${name}" "${path}")
endforeach()
string(APPEND body "  </gresource>\n")

# The host's own images (window and tray icons), never served to the page.
string(APPEND body "  <gresource prefix=\"/tessary/host\">\n")
foreach(name icon.png tessary-drive-tray-symbolic.png tessary-drive-tray-symbolic.svg
             tessary-drive-up-to-date.svg tessary-drive-syncing.svg tessary-drive-errors.svg
             tessary-drive-paused.svg tessary-drive-offline.svg)
  add_entry("${name}" "${ICON_DIR}/${name}")
endforeach()
string(APPEND body "  </gresource>\n")

set(listing "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n${body}</gresources>\n")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL listing)
  file(WRITE "${OUTPUT}" "${listing}")
else()
  foreach(path IN LISTS files)
    if("${path}" IS_NEWER_THAN "${OUTPUT}")
      file(TOUCH "${OUTPUT}")
      break()
    endif()
  endforeach()
endif()
