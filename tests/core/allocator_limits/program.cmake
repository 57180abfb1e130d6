# glibc's allocator limits (core/free_memory.h). The sanitizers put an allocator of their
# own in place of glibc's, so this is a program of its own that every build, the
# sanitizer builds too, makes without them: the code under test and GoogleTest, nothing
# instrumented.
set(allocator_tests velmora_core_allocator_tests)
add_executable(${allocator_tests} ${own_dir}/allocator_limits_test.cpp ${CMAKE_SOURCE_DIR}/src/core/free_memory.cpp)
target_include_directories(${allocator_tests} PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(${allocator_tests} PRIVATE GTest::gtest GTest::gtest_main)
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options ${allocator_tests} ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
    set_target_properties(${allocator_tests} PROPERTIES ${property} "${options}")
  endif()
endforeach()
add_dependencies(velmora_test_programs ${allocator_tests})
gtest_discover_tests(${allocator_tests} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS core_allocator)
