#include "tls_files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace testsovan::test {

namespace {

bool addExtension(X509* certificate, int nid, char const* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  bool const ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

}  // namespace

TlsFiles makeSelfSignedFiles() {
  char pattern[] = "/tmp/testsovan-tls-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  std::string const dir = pattern;
  TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool ok = key != nullptr && certificate != nullptr;
  if (ok) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    ok = addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1") &&
         addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE") &&
         X509_sign(certificate, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* out = std::fopen(files.certificate.c_str(), "w");
    ok = out != nullptr && PEM_write_X509(out, certificate) == 1;
    if (out != nullptr) std::fclose(out);
  }
  if (ok) {
    FILE* out = std::fopen(files.privateKey.c_str(), "w");
    ok = out != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out != nullptr) std::fclose(out);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!ok) {
    removeTlsFiles(files);
    return {};
  }
  return files;
}

void removeTlsFiles(TlsFiles const& files) {
  if (files.certificate.empty()) return;
  ::unlink(files.certificate.c_str());
  ::unlink(files.privateKey.c_str());
  std::string dir = files.certificate.substr(0, files.certificate.rfind('/'));
  ::rmdir(dir.c_str());
}

}  // namespace testsovan::test
