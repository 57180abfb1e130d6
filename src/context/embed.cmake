# The front end compiled into the program. velmora-asset-pack (tools/asset_pack), a host
# program built first, packs a folder into a blob linked with .incbin and a generated
# source holding the table; it shares the perfect hash and the inline-script scanner with
# the program. `velmora_embed_assets(LIBRARY FUNCTION FOLDER [DEPENDS...])` makes a
# static library defining `const velmora::context::EmbeddedAssets& FUNCTION()`; the table
# is made again whenever a file of the folder (or a listed dependency) changes.
add_executable(velmora-asset-pack
  ${CMAKE_SOURCE_DIR}/tools/asset_pack/asset_pack_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/context/perfect_hash.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/context/inline_scripts.cpp)
target_include_directories(velmora-asset-pack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora-asset-pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

function(velmora_embed_assets library function folder)
  set(out ${CMAKE_BINARY_DIR}/generated/assets/${library})
  add_custom_command(
    OUTPUT ${out}/table.cpp ${out}/blob.bin
    COMMAND velmora-asset-pack --input ${folder} --blob ${out}/blob.bin --source ${out}/table.cpp
            --function ${function} --depfile ${out}/table.d
    DEPFILE ${out}/table.d
    DEPENDS velmora-asset-pack ${ARGN}
    COMMENT "Packing ${folder} into ${library}"
    VERBATIM)
  set_source_files_properties(${out}/table.cpp PROPERTIES OBJECT_DEPENDS ${out}/blob.bin)
  add_library(${library} STATIC ${out}/table.cpp)
  target_link_libraries(${library} PUBLIC velmora_core)
endfunction()

# The program's own pages: the front end's build output.
velmora_embed_assets(velmora_assets velmora::context::program_embedded_assets ${VELMORA_FRONTEND_DIST}
  ${CMAKE_BINARY_DIR}/frontend-built.stamp)
add_dependencies(velmora_assets frontend)
