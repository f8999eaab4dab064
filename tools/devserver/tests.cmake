# The devserver as a process: started on a free port over a fresh data folder, driven over HTTP.
add_executable(test_devserver ${CMAKE_SOURCE_DIR}/tests/tools/test_devserver.cpp)
target_link_libraries(test_devserver PRIVATE qn_test_support GTest::gtest_main PkgConfig::HTTPLIB)
target_compile_options(test_devserver PRIVATE ${QN_WARNINGS})
target_compile_definitions(test_devserver PRIVATE
  QN_DEVSERVER_BIN="$<TARGET_FILE:quillnook-devserver>")
add_dependencies(test_devserver quillnook-devserver)
gtest_discover_tests(test_devserver DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
