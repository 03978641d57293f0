# The control service and halvora-ctl: one D-Bus round trip, one SetVolume with an empty and a
# 1 MB settings file, a whole halvora-ctl call with its start-up, and a burst of relative volume
# changes.
halvora_bench(control_bench halvora_control halvora_sim Qt6::Core Qt6::DBus)
target_include_directories(control_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(control_bench PRIVATE HALVORA_CTL_PATH="$<TARGET_FILE:halvora-ctl>")
add_dependencies(control_bench halvora-ctl)
