# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_VISTELO_PLACEHOLDER_PAGES)
  message(FATAL_ERROR "the agent embeds the placeholder pages (ui/node_modules was missing at configure time): "
    "run scripts/setup, configure again and build before packing")
endif()
