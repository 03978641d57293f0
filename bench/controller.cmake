# The controller's main loop: idle and busy polls, one settings change, idle wake-ups.
halvora_bench(controller_bench halvora_controller halvora_sim Qt6::Core)
target_include_directories(controller_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
