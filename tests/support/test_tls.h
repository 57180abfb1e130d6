// A throw-away certificate authority and a server certificate signed by it, made at
// test time, for HTTPS fake servers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

struct TestCertificates {
  std::filesystem::path ca_cert;      // PEM: trust this in the client under test
  std::filesystem::path server_cert;  // PEM: the server's certificate
  std::filesystem::path server_key;   // PEM: its private key
};

// Writes a new CA and a server certificate for `dns_names` and `ip_addresses`
// (subject alternative names) into `dir`. Throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

}  // namespace velmora::testing
