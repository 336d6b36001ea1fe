// A certificate authority made by the test and a server certificate it signed for 127.0.0.1,
// written as PEM files, so downloads can be tested over real HTTPS on the loopback address.
#pragma once

#include <filesystem>

namespace kivo::test {

struct TlsFiles {
  std::filesystem::path ca;    // the authority's certificate: what the client trusts
  std::filesystem::path cert;  // the server's certificate (for IP 127.0.0.1 and localhost)
  std::filesystem::path key;   // the server's private key
};

// Makes a fresh authority and server certificate in `folder`: ca.pem, cert.pem, key.pem.
TlsFiles make_tls_files(const std::filesystem::path& folder);

}  // namespace kivo::test
