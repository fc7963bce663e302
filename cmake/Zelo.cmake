# Helpers that give every folder of the tree the same shape:
#   <dir>/*.cpp        -> one library target
#   <dir>/tests/*.cpp  -> one test program, <target>_tests, registered with CTest
# Sources are found by glob, so adding a file to a folder needs no CMake edit.

set(ZELO_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "EGL_PLATFORM=surfaceless"
  "LIBGL_ALWAYS_SOFTWARE=1"
  "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "ZELO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "ZELO_RESOURCES_DIR=${CMAKE_SOURCE_DIR}/resources"
  "ZELO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")

function(zelo_add_tests target dir)
  if(NOT ZELO_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  cmake_parse_arguments(T "QT" "" "" ${ARGN})
  add_executable(${target}_tests ${test_sources})
  if(T_QT)
    target_link_libraries(${target}_tests PRIVATE ${target} testkit testkit_qt_main Qt6::Test)
  else()
    target_link_libraries(${target}_tests PRIVATE ${target} testkit testkit_main)
  endif()
  set_target_properties(${target}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST ${target}_tests_TESTS
    PROPERTIES TIMEOUT 300)
  # The environment is one list-valued property, and gtest_discover_tests
  # (CMake 3.25) splits it at its separators, so that only the first variable
  # would reach the tests. It is set from a file CTest reads after discovery.
  # The process tests on an X display of their own (named "OnAnXDisplay…")
  # run the program, an X server and the operator at once, and are the
  # slowest under a loaded machine: CTest counts each as several of its jobs
  # and runs one of them at a time.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(x_jobs 3)
  if(cores LESS x_jobs)
    set(x_jobs ${cores})
  endif()
  set(env_file ${CMAKE_BINARY_DIR}/${target}_tests_env.cmake)
  file(WRITE ${env_file}
    "if(${target}_tests_TESTS)\n"
    "  set_tests_properties(\${${target}_tests_TESTS} PROPERTIES ENVIRONMENT [==[${ZELO_TEST_ENV}]==])\n"
    "  foreach(t IN LISTS ${target}_tests_TESTS)\n"
    "    if(t MATCHES \"OnAnXDisplay\")\n"
    "      set_tests_properties(\${t} PROPERTIES PROCESSORS ${x_jobs} RESOURCE_LOCK x_display_tests)\n"
    "    endif()\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# zelo_library(<target> DIR <folder> [SUBDIRS <sub>...] [DEPS <targets>...] [EXCLUDE <files>...])
# SUBDIRS names sub-folders whose sources belong to the same library.
# A folder without sources yet becomes an interface target, so the layers
# above can already name it.
function(zelo_library target)
  cmake_parse_arguments(L "" "DIR" "DEPS;EXCLUDE;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${L_DIR}/*.cpp ${CMAKE_SOURCE_DIR}/${L_DIR}/*.c)
  foreach(sub IN LISTS L_SUBDIRS)
    file(GLOB sub_sources CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${L_DIR}/${sub}/*.cpp ${CMAKE_SOURCE_DIR}/${L_DIR}/${sub}/*.c)
    list(APPEND sources ${sub_sources})
  endforeach()
  foreach(ex IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${L_DIR}/${ex})
  endforeach()
  set(qt OFF)
  if("Qt6::Widgets" IN_LIST L_DEPS)
    set(qt ON)
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_DEPS})
    if(qt)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
  if(qt)
    zelo_add_tests(${target} ${L_DIR} QT)
  else()
    zelo_add_tests(${target} ${L_DIR})
  endif()
endfunction()

# The image-filter framework is a shared library, so that the program and the
# effects library it loads share one filter registry and one set of kernel
# caches. It links no static layer of ours: it draws with the GL context the
# caller has made current (libEGL and libepoxy are shared libraries, so the
# current context is one for the whole process), and writes its messages to
# standard output, which the program redirects into its log.
function(zelo_imagefilter_library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/imagefilter/*.cpp)
  add_library(imagefilter SHARED ${sources})
  target_include_directories(imagefilter PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(imagefilter PRIVATE ZeloDeps::epoxy ZeloDeps::egl ZeloDeps::freetype ZeloDeps::fontconfig Threads::Threads)
  target_link_options(imagefilter PRIVATE -Wl,--no-undefined)
  set_target_properties(imagefilter PROPERTIES
    OUTPUT_NAME ZeloImageFilter VERSION 1.0.0 SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  zelo_add_tests(imagefilter platform/imagefilter)
endfunction()

# The effects library is a real shared object with a SONAME. It links only
# the image-filter framework (and system libraries); its resources are copied
# next to it, into ZeloEffects.resources/, where it finds them from its own
# file.
function(zelo_effects_library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/effects/*.cpp)
  add_library(ZeloEffects SHARED ${sources})
  target_include_directories(ZeloEffects PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(ZeloEffects PUBLIC imagefilter
    PRIVATE ZeloDeps::plist ZeloDeps::stb ${CMAKE_DL_LIBS})
  target_compile_options(ZeloEffects PRIVATE -fvisibility=hidden)
  target_link_options(ZeloEffects PRIVATE -Wl,--no-undefined)
  set_target_properties(ZeloEffects PROPERTIES
    VERSION 1.0.0 SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  # Copied again whenever a resource changes (a kernel library is edited far
  # more often than the library is relinked).
  file(GLOB resources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/effects/resources/*)
  set(stamp ${CMAKE_BINARY_DIR}/lib/ZeloEffects.resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/effects/resources
            ${CMAKE_BINARY_DIR}/lib/ZeloEffects.resources
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${resources})
  add_custom_target(ZeloEffects_resources DEPENDS ${stamp})
  add_dependencies(ZeloEffects ZeloEffects_resources)
  zelo_add_tests(ZeloEffects effects)
  if(ZELO_TESTS)
    # Loads copies of the library by path, each a fresh instance, for the
    # tests of a missing or broken manifest and of kernel loading.
    add_executable(ZeloEffects_probe ${CMAKE_SOURCE_DIR}/effects/tests/probe/EffectsProbe.cpp)
    target_link_libraries(ZeloEffects_probe PRIVATE imagefilter platform_gpu ${CMAKE_DL_LIBS})
    set_target_properties(ZeloEffects_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(ZeloEffects_tests ZeloEffects_probe)
  endif()
endfunction()
