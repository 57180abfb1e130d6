// What the content-security policy of a page is made of: the texts of its inline
// scripts and the SHA-256 source expressions of scripts. Used by the build's generator
// (which compiles this file on its own: standard library and OpenSSL only) and by tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::context {

// The text of every `<script>` element of `html` whose text is not empty, in document
// order, as the browser sees it: CR LF and lone CR become LF. Tag names match in any
// case; quoted attribute values may hold ">"; comments ("<!-- ... -->") are skipped. A
// script without its closing tag runs to the end of the document.
std::vector<std::string> inline_script_texts(std::string_view html);

// "'sha256-" + the standard base64 form of the SHA-256 digest of `bytes` + "'".
std::string sha256_source_expression(std::string_view bytes);

}  // namespace velmora::context
