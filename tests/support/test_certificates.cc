#include "support/test_certificates.h"

#include <cstdlib>
#include <memory>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

// Every key is P-256, which is quick to make; every certificate lives two
// days, except the expired one, which ended a day before it began.
const char kScript[] = R"(set -e
key() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
          -keyout "$1.key" -out "$1.csr" -subj "$2"; }
sign() { openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -days "$3" \
           -extfile "$4" -out "$1.pem"; }
for ca in ca other-ca; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout "$ca.key" -out "$ca.pem" -subj "/CN=Tarquen Tests $ca"
done
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n' > server.ext
printf 'subjectAltName=DNS:other.example\n' > other.ext
printf 'extendedKeyUsage=clientAuth\n' > client.ext
key server /CN=localhost && sign server ca 2 server.ext
key expired /CN=localhost && sign expired ca -1 server.ext
key wrong-name /CN=other.example && sign wrong-name ca 2 other.ext
key untrusted /CN=localhost && sign untrusted other-ca 2 server.ext
key client "/O=Tarquen Tests/CN=client" && sign client ca 2 client.ext
key stranger /CN=stranger && sign stranger other-ca 2 client.ext
)";

struct CMade {
    CTempFolder folder;
    TestCertificates certificates;
};

TestIdentity Identity(const std::string& folder, const std::string& name) {
    return {folder + "/" + name + ".pem", folder + "/" + name + ".key"};
}

CMade* Make() {
    auto* made = new CMade();
    TestCertificates& c = made->certificates;
    const std::string& folder = made->folder.Path();
    std::string out;
    int status = RunToEnd({"/bin/sh", "-c", "cd '" + folder + "' && " + kScript}, &out, &c.error);
    if (folder.empty() || status != 0) {
        c.error =
            "cannot make test certificates with openssl (install it: scripts/setup.sh "
            "test): " +
            c.error;
        return made;
    }
    c.error.clear();
    c.folder = folder;
    c.ca = folder + "/ca.pem";
    c.server = Identity(folder, "server");
    c.expired = Identity(folder, "expired");
    c.wrongName = Identity(folder, "wrong-name");
    c.untrusted = Identity(folder, "untrusted");
    c.client = Identity(folder, "client");
    c.strangerClient = Identity(folder, "stranger");
    return made;
}

}  // namespace

const TestCertificates& TheTestCertificates() {
    // Released at exit, with the folder.
    static const std::unique_ptr<CMade> made(Make());
    return made->certificates;
}
