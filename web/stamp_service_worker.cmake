# SPDX-License-Identifier: MIT
# Writes DIR/sw.js from the template SW: the page's files in DIR that it
# keeps (all but sw.js itself, preview.png, the link preview, which only
# other sites fetch, and the web app's icons, which a browser keeps itself
# when it installs the page), with a hash of their names and contents, so
# that any change makes a new service worker and a new cache.
#   cmake -DDIR=build-web -DSW=web/sw.js -P web/stamp_service_worker.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT DIR OR NOT SW)
    message(FATAL_ERROR "usage: cmake -DDIR=PAGE_DIR -DSW=TEMPLATE -P stamp_service_worker.cmake")
endif()
file(GLOB names RELATIVE ${DIR} ${DIR}/*)
list(REMOVE_ITEM names sw.js preview.png)
list(FILTER names EXCLUDE REGEX "^icon-[0-9]+(-maskable)?\\.png$")
list(SORT names)
if(NOT "index.html" IN_LIST names)
    message(FATAL_ERROR "${DIR} has no index.html")
endif()
set(sums "")
set(files "")
foreach(name IN LISTS names)
    file(SHA256 ${DIR}/${name} sum)
    string(APPEND sums "${name} ${sum}\n")
    if(name STREQUAL "index.html")
        set(name "./")  # the folder's address, as visitors open it
    endif()
    list(APPEND files "'${name}'")
endforeach()
string(SHA256 version "${sums}")
string(SUBSTRING ${version} 0 16 DEMO_WEB_VERSION)
list(JOIN files ", " DEMO_WEB_FILES)
file(READ ${SW} template)
string(CONFIGURE "${template}" text @ONLY)
file(WRITE ${DIR}/sw.js.part "${text}")
file(RENAME ${DIR}/sw.js.part ${DIR}/sw.js)
