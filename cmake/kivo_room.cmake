# One library per room: every .cpp of the folder except *_test.cpp and *_main.cpp goes into
# kivo_<name>; the *_test.cpp files beside it form the room's test binary. A *_main.cpp holds a
# program's entry, built by the room's own add_executable.
#   kivo_room(<name> [DEPS targets...] [TEST_DEPS targets...])
function(kivo_room name)
  cmake_parse_arguments(ROOM "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB mains CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_main.cpp")
  if(tests OR mains)
    list(REMOVE_ITEM sources ${tests} ${mains})
  endif()
  add_library(kivo_${name} STATIC ${sources})
  # Includes are "room/file.h" from the src/ folder that holds the room.
  get_filename_component(src_root "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  target_include_directories(kivo_${name} PUBLIC "${src_root}")
  target_link_libraries(kivo_${name} PUBLIC ${ROOM_DEPS})
  set_property(GLOBAL APPEND PROPERTY KIVO_ROOMS kivo_${name})
  if(tests AND NOT KIVO_FUZZ)
    add_executable(kivo_${name}_tests ${tests})
    target_link_libraries(kivo_${name}_tests PRIVATE kivo_${name} kivo_testing ${ROOM_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(kivo_${name}_tests PRIVATE KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               KIVO_DRIVER="${PROJECT_BINARY_DIR}/tests/kivo_offload")
    gtest_discover_tests(kivo_${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "KIVO_TEST_TMP=${KIVO_TEST_TMP}")
  endif()
endfunction()
