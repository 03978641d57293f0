# Discovery queries as one poll makes them, and the cost of building and tearing down a tap.
halvora_bench(hal_bench halvora_engine halvora_sim)
