# The simulated audio system's I/O cycle.
halvora_bench(sim_cycle halvora_sim)
