# The PipeWire tap on a private session (started by the benchmark itself): callback duration,
# latency added by our path, and the gap when an application changes device.
halvora_bench(pipewire_tap halvora_pipewire halvora_engine halvora_pwtest_session PkgConfig::SNDFILE)
target_include_directories(pipewire_tap PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# The router's lookups and the view's derivation on a synthetic 300-application graph (no server).
halvora_bench(pipewire_graph halvora_pipewire)
