# SPDX-License-Identifier: MIT
# Tests that the layers stay apart: each library's include path must find
# the headers of the layers it may use and must not find those of any other.
# A test compiles nothing but one header, with the library's own include
# path; the allowed ones pass, the forbidden ones must fail to compile.

set(LAYER_PROBE_HEADERS sys/sys_file.h lzlib/lzlib.h wad/w_wad.h job/j_pool.h mapdata/md_lumps.h
    convert/c_names.h map/m_map.h bsp/b_leafs.h png/png_picture.h)

# vorlan_layer_check(TARGET folder...): TARGET may include the headers of
# the folders named, and no others of LAYER_PROBE_HEADERS.
function(vorlan_layer_check target)
    foreach(header ${LAYER_PROBE_HEADERS})
        get_filename_component(folder ${header} DIRECTORY)
        if(folder IN_LIST ARGN)
            set(verdict uses)
        else()
            set(verdict refuses)
        endif()
        set(name "layers.${target}.${verdict}.${folder}")
        add_test(NAME ${name}
            COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
                "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
                -include ${header} -x c++ ${CMAKE_CURRENT_SOURCE_DIR}/cmake/layers_probe.cpp
            COMMAND_EXPAND_LISTS)
        if(verdict STREQUAL "refuses")
            set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
        endif()
    endforeach()
endfunction()

vorlan_layer_check(vorlan_sys sys)
vorlan_layer_check(vorlan_lzlib lzlib)
vorlan_layer_check(vorlan_wad wad sys lzlib)
vorlan_layer_check(vorlan_job job wad sys lzlib)
vorlan_layer_check(vorlan_mapdata mapdata)
vorlan_layer_check(vorlan_convert convert wad sys mapdata)
vorlan_layer_check(vorlan_map map wad sys mapdata)
vorlan_layer_check(vorlan_bsp bsp map mapdata)
vorlan_layer_check(vorlan_png png)

# A folder's local headers are its own: wad/ keeps its stream reads and
# writes out of the other layers' reach, as job/ keeps j_local.h, sys/
# sys_local.h and bsp/ b_local.h and b_split_local.h. No unit outside the
# folder may include them.
foreach(pair "wad:wad/w_local.h" "job:job/j_local.h" "sys:sys/sys_local.h" "bsp:bsp/b_local.h|bsp/b_split_local.h")
    string(REPLACE ":" ";" parts "${pair}")
    list(GET parts 0 owner)
    list(GET parts 1 headers)
    set(others driver job mapdata convert map bsp png wad sys lzlib)
    list(REMOVE_ITEM others ${owner})
    string(REPLACE ";" " " others "${others}")
    add_test(NAME layers.local.${owner}
        COMMAND sh -c "! grep -rlE '#include \"(${headers})\"' ${others}"
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
