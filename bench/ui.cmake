# The panel's costs: the equalizer curve while a band is dragged, the card's redraw, and the open
# mixer with twenty cards and live meters, opening the preset menu, and the panel at twenty cards on
# a short screen, and one title change among many cards of a live controller.
find_package(Qt6 6.4 REQUIRED COMPONENTS Quick)
halvora_bench(ui_bench halvora_ui halvora_uiplugin halvora_controller halvora_sim)
target_include_directories(ui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
