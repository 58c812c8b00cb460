# Precompiled headers. About 40 % of a fresh build's compile time went into
# parsing the same Qt and standard headers again in every unit (README.md,
# the timing table). Each group of targets shares
# one precompiled file, made once by its first target:
#   tests  the targets of tests/ itself that link norvika_test_support:
#          precompiled/qt_test.h, made by norvika_test_support
#   app    what links norvika_core (the program, the tests of the test
#          subfolders, the benchmarks): precompiled/qt_widgets.h, made by norvika_core
#   core   the other libraries (the log's layers): precompiled/qt_core.h,
#          made by norvika_log_text
# GCC takes a precompiled file only where every definition it was made with
# holds alike (Qt Test defines its folders), and a unit may define more; so
# each file is made by the group's target with the fewest definitions, and
# -Winvalid-pch (which CMake adds) says so in the build when a unit cannot
# take it (the unit then parses the headers as it did before).
#
# Applied at the end of the top-level list to every library and executable of
# the tree, so that a target added anywhere takes its group's file.
# -DNORVIKA_PRECOMPILE=OFF builds without. tests/fuzz, configured on its own
# with clang, never comes here.

# Whether `target` links `wanted`, directly or through the targets it links.
function(norvika_links_target target wanted result)
    set(found FALSE)
    set(pending ${target})
    set(seen "")
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL wanted AND NOT current STREQUAL target)
            set(found TRUE)
            break()
        endif()
        get_target_property(imported ${current} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(links ${current} LINK_LIBRARIES)
        if(links)
            list(APPEND pending ${links})
        endif()
    endwhile()
    set(${result} ${found} PARENT_SCOPE)
endfunction()

# A target whose headers declare no Qt object has nothing in the unit that
# gathers its moc output: loading a precompiled file into it would cost more
# than the unit (the tests take their moc output in their own source).
function(norvika_skip_empty_moc_unit target)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
        if(source MATCHES "\\.h$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
            set(declares "")
            if(EXISTS ${source})
                file(STRINGS ${source} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
            endif()
            if(declares)
                return()
            endif()
        endif()
    endforeach()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Every target defined in `dir` and the folders below it.
function(norvika_targets_below dir result)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        norvika_targets_below(${subdir} below)
        list(APPEND targets ${below})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

function(norvika_precompile_headers)
    set(headers ${PROJECT_SOURCE_DIR}/cmake/precompiled)
    set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
    set(makers norvika_log_text norvika_core)
    target_precompile_headers(norvika_log_text PRIVATE ${headers}/qt_core.h)
    target_precompile_headers(norvika_core PRIVATE ${headers}/qt_widgets.h)
    if(TARGET norvika_test_support)
        list(APPEND makers norvika_test_support)
        target_precompile_headers(norvika_test_support PRIVATE ${headers}/qt_test.h)
    endif()

    norvika_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
            continue()
        endif()
        norvika_skip_empty_moc_unit(${target})
        if(target IN_LIST makers)
            continue()
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        set(maker norvika_log_text)
        norvika_links_target(${target} norvika_core on_app)
        if(TARGET norvika_test_support)
            norvika_links_target(${target} norvika_test_support on_tests)
        endif()
        if(on_tests AND dir STREQUAL tests_dir)
            set(maker norvika_test_support)
        elseif(on_app)
            set(maker norvika_core)
        endif()
        target_precompile_headers(${target} REUSE_FROM ${maker})
    endforeach()
endfunction()
