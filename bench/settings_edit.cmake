# One settings edit (a SetVolume on the control service, a volume change from the panel) with an
# empty and a 1 MB settings file.
halvora_bench(settings_edit halvora_control halvora_sim Qt6::Core)
