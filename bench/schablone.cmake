add_executable(schablone_bench "${CMAKE_CURRENT_LIST_DIR}/schablone.cpp")
target_link_libraries(schablone_bench PRIVATE kadu_schablone)
