/*
 * Supplies the certificate, key and fingerprint for a TLS server, from two named files or from a
 * pair kept in the state folder. LoadCertificate drives it: it reads the files, has
 * MakeCertificate fill in a missing pair and writes that out, then puts both texts through
 * CertificateFingerprint and IsKey, whichever way they came. PEM text travels as std::string, and
 * Datum and AsDatum convert it from and to GnuTLS's pointer and length.
 */
#include "tls.h"

#include <cstring>
#include <ctime>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sodium.h>
#include <unistd.h>

#include "auth.h"

namespace {

// Takes over a buffer GnuTLS allocated: the text is copied out and the buffer freed, so the datum
// must not be used afterwards.
std::string Datum(const gnutls_datum_t& datum)
{
    std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
    gnutls_free(datum.data);
    return text;
}

// Borrows the string's bytes without a copy, so the string must outlive the datum. The const_cast
// is needed as gnutls_datum_t has no const form; hand the result only to calls that read.
gnutls_datum_t AsDatum(const std::string& text)
{
    return { reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
        static_cast<unsigned>(text.size()) };
}

// A new key and a certificate for it, signed by itself; false with `why`.
bool MakeCertificate(std::string& certificate_pem, std::string& key_pem, std::string& why)
{
    // GnuTLS reports errors as negative numbers. Once status is negative the later guarded steps
    // are skipped and control still reaches the clean-up below, so nothing may return in between.
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    int status = gnutls_x509_privkey_init(&key);
    if (status >= 0)
        status = gnutls_x509_privkey_generate(
            key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    if (status >= 0)
        status = gnutls_x509_crt_init(&crt);
    if (status >= 0) {
        unsigned char serial[16];
        randombytes_buf(serial, sizeof serial);
        serial[0] &= 0x7F; // a positive number
        const time_t now = time(nullptr);
        // The unused bytes are zero and the call is given one byte less than the size, so even a
        // cut-off name ends in a zero for strlen.
        char host[256] = "orvex-jukebox";
        gethostname(host, sizeof host - 1);
        const std::string name = std::string("Orvex Jukebox on ") + host;
        gnutls_x509_crt_set_version(crt, 3);
        gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
        // Dated a day back, so that a browser whose clock runs behind does not find the
        // certificate not yet valid.
        gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600);
        gnutls_x509_crt_set_expiration_time(crt, now + 20LL * 365 * 24 * 3600);
        gnutls_x509_crt_set_dn_by_oid(
            crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size());
        // Browsers match the host against this field, not the common name.
        gnutls_x509_crt_set_subject_alt_name(
            crt, GNUTLS_SAN_DNSNAME, host, strlen(host), GNUTLS_FSAN_APPEND);
        gnutls_x509_crt_set_basic_constraints(crt, 0, -1);
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0);
        status = gnutls_x509_crt_set_key(crt, key);
    }
    // crt is both subject and issuer, which makes it self-signed. The signature covers the fields
    // above, so they must be set first.
    if (status >= 0)
        status = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
    gnutls_datum_t certificate {}, private_key {};
    if (status >= 0)
        status = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &certificate);
    if (status >= 0) {
        certificate_pem = Datum(certificate);
        status = gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &private_key);
    }
    if (status >= 0)
        key_pem = Datum(private_key);
    if (crt)
        gnutls_x509_crt_deinit(crt);
    if (key)
        gnutls_x509_privkey_deinit(key);
    if (status < 0)
        why = std::string("cannot make a certificate: ") + gnutls_strerror(status);
    return status >= 0;
}

bool IsKey(const std::string& key_pem)
{
    gnutls_x509_privkey_t key = nullptr;
    if (gnutls_x509_privkey_init(&key) < 0)
        return false;
    const gnutls_datum_t datum = AsDatum(key_pem);
    const bool good
        = gnutls_x509_privkey_import2(key, &datum, GNUTLS_X509_FMT_PEM, nullptr, 0) >= 0;
    gnutls_x509_privkey_deinit(key);
    return good;
}

} // namespace

std::string CertificateFingerprint(const std::string& certificate_pem)
{
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0)
        return {};
    const gnutls_datum_t datum = AsDatum(certificate_pem);
    unsigned char digest[32];
    size_t size = sizeof digest;
    std::string text;
    if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_PEM) >= 0
        && gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) >= 0) {
        // Two digits a byte: 0xAB gives digits[10] and digits[11], "AB". 32 bytes make 64 digits
        // and 31 colons, 95 characters.
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < size; ++i) {
            if (i)
                text += ':';
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
    }
    gnutls_x509_crt_deinit(crt);
    return text;
}

std::optional<Certificate> LoadCertificate(const std::string& certificate_file,
    const std::string& key_file, const std::string& state_folder, std::string& why)
{
    Certificate pair;
    const bool own = certificate_file.empty() && key_file.empty();
    if (!own && (certificate_file.empty() || key_file.empty())) {
        why = "web_cert and web_key go together";
        return std::nullopt;
    }
    const std::string certificate_path
        = own ? state_folder + "/" + CertificateFileName : certificate_file;
    const std::string key_path = own ? state_folder + "/" + KeyFileName : key_file;
    auto certificate = ReadSmallFile(certificate_path);
    auto key = ReadSmallFile(key_path);
    if (own && (!certificate || !key)) {
        // A new pair is made only when neither file exists. One that is there but unreadable, or
        // without its partner, ends in an error, so an existing key is not overwritten.
        if (access(certificate_path.c_str(), F_OK) == 0 || access(key_path.c_str(), F_OK) == 0) {
            why = "cannot read " + (certificate ? key_path : certificate_path);
            return std::nullopt;
        }
        // The first start: made once, kept for good.
        if (!MakePrivateFolder(state_folder, why)
            || !MakeCertificate(pair.certificate_pem, pair.key_pem, why)
            || !WritePrivateFile(key_path, pair.key_pem, why)
            || !WritePrivateFile(certificate_path, pair.certificate_pem, why))
            return std::nullopt;
    } else if (!certificate || !key) {
        why = "cannot read " + (certificate ? key_path : certificate_path);
        return std::nullopt;
    } else {
        pair.certificate_pem = *certificate;
        pair.key_pem = *key;
    }
    pair.fingerprint = CertificateFingerprint(pair.certificate_pem);
    if (pair.fingerprint.empty()) {
        why = certificate_path + ": not a certificate in PEM form";
        return std::nullopt;
    }
    if (!IsKey(pair.key_pem)) {
        why = key_path + ": not a private key in PEM form";
        return std::nullopt;
    }
    return pair;
}
