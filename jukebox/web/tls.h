// The certificate the owner's page is served with on an address other than localhost:
// one the owner names, or one made at the first start (self-signed, ECDSA P-256, kept in
// the state folder with its key only the owner's), which a browser is told to trust by
// comparing its SHA-256 fingerprint with the one the cabinet shows.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* CertificateFileName = "web-cert.pem";
inline constexpr const char* KeyFileName = "web-key.pem";

struct Certificate {
    std::string certificate_pem, key_pem;
    std::string fingerprint; // SHA-256, "AB:CD:..."
};

// `certificate_file` and `key_file` both empty: the state folder's pair, made there when
// missing. Nothing, with `why`, when a file cannot be read or made or is not a
// certificate (or key) in PEM form.
std::optional<Certificate> LoadCertificate(const std::string& certificate_file,
    const std::string& key_file, const std::string& state_folder, std::string& why);

// The SHA-256 fingerprint of a PEM certificate; empty when it is not one.
std::string CertificateFingerprint(const std::string& certificate_pem);
