# SPDX-License-Identifier: MIT
# The AppStream file's <releases>, read from the Debian changelog, so that
# each release is written once:
#
#   demo (1.1.0) unstable; urgency=medium     -> <release version="1.1.0"
#     * first item, wrapped                   ->   <li>first item, wrapped</li>
#    -- NAME  Mon, 21 Dec 2026 06:00:00 +0000  ->   date="2026-12-21">
#
# Only these three kinds of line and blank ones are expected: anything else
# stops the configuration rather than leaving a release out.

# The characters that XML text cannot hold as they stand.
function(demo_xml_text text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(demo_changelog_releases changelog out)
    file(READ ${changelog} log)
    # A semicolon would split CMake's list of lines: stand-in SUB, put back
    # in each line.
    string(ASCII 26 semicolon)
    string(REPLACE ";" "${semicolon}" log "${log}")
    string(REPLACE "\n" ";" lines "${log}")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    set(xml "")
    set(version "")
    set(items "")
    set(item "")
    foreach(line IN LISTS lines)
        string(REPLACE "${semicolon}" ";" line "${line}")
        if(line STREQUAL "")
            continue()
        elseif(line MATCHES "^demo \\(([^)]+)\\) ")
            set(version ${CMAKE_MATCH_1})
        elseif(version AND line MATCHES "^  \\* (.+)$")
            if(item)
                string(APPEND items "          <li>${item}</li>\n")
            endif()
            demo_xml_text("${CMAKE_MATCH_1}" item)
        elseif(item AND line MATCHES "^    ([^ ].*)$")
            demo_xml_text("${CMAKE_MATCH_1}" more)
            string(APPEND item " ${more}")
        elseif(item AND line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
            set(day ${CMAKE_MATCH_1})
            if(day LESS 10)
                set(day 0${day})
            endif()
            set(year ${CMAKE_MATCH_3})
            list(FIND months ${CMAKE_MATCH_2} month)
            if(month EQUAL -1)
                message(FATAL_ERROR "${changelog}: no month in: ${line}")
            endif()
            math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
            if(month LESS 10)
                set(month 0${month})
            endif()
            string(APPEND items "          <li>${item}</li>\n")
            string(APPEND xml "    <release version=\"${version}\" date=\"${year}-${month}-${day}\">\n"
                              "      <description>\n        <ul>\n${items}        </ul>\n      </description>\n"
                              "    </release>\n")
            set(version "")
            set(items "")
            set(item "")
        else()
            message(FATAL_ERROR "${changelog}: a line of no known kind: ${line}")
        endif()
    endforeach()
    if(version OR xml STREQUAL "")
        message(FATAL_ERROR "${changelog}: a release without its closing line, or none")
    endif()
    set(${out} "${xml}" PARENT_SCOPE)
endfunction()
