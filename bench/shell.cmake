# The panel's cost to open: building the root view and rendering its first frame off screen, with
# a real demonstration controller; and decoding the update manifest.
halvora_bench(shell_bench halvora_app Qt6::Quick)
