# The renderer and the bare equalizer cascade, for the per-frame cost of the audio thread.
halvora_bench(render_bench halvora_engine)
