// Certificates for TLS tests, made at test time with the openssl command in
// a folder of their own, removed when the process ends; no private key is
// ever part of the tree. A test CA signs: a server certificate for
// localhost, 127.0.0.1 and ::1, an expired one for the same, one for another
// name only, and a client certificate ("CN=client,O=Tarquen Tests"). A
// second CA, which no test trusts, signs a server certificate for localhost
// and a client certificate.
#ifndef TARQUEN_TESTS_SUPPORT_TEST_CERTIFICATES_H
#define TARQUEN_TESTS_SUPPORT_TEST_CERTIFICATES_H

#include <string>

// A certificate (chain) file and its key file.
struct TestIdentity {
    std::string certificate;
    std::string key;
};

struct TestCertificates {
    std::string folder;  // "" when they could not be made
    std::string error;   // why not
    std::string ca;      // the CA file that tests trust
    TestIdentity server;
    TestIdentity expired;
    TestIdentity wrongName;  // for other.example only
    TestIdentity untrusted;  // for localhost, from the CA that no test trusts
    TestIdentity client;
    TestIdentity strangerClient;  // from the CA that no test trusts
};

// Made once per process, at the first call. Thread safe.
const TestCertificates& TheTestCertificates();

#endif
