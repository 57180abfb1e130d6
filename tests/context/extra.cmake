# The asset tests' own table, packed from the committed fixture folder by the same
# generator as the program's, and the real desktop shell for the page tests.
velmora_embed_assets(velmora_fixture_assets velmora::testing::fixture_embedded_assets ${dir}/fixture_pages)
target_link_libraries(velmora_context_tests PRIVATE velmora_fixture_assets velmora_shell_harness)
