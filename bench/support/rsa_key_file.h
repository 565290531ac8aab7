// A fresh RSA key for the benchmarks that protect request envelopes as Parvel does: made
// in-process, only its public half written, as PEM, where the protection looks for it.
#pragma once

#include <string>

// The size of the key that Parvel's protection is given in the field.
constexpr int kBenchRsaKeyBits = 2048;

// Writes the public half of a new `bits`-bit RSA key to `path` (PEM, SubjectPublicKeyInfo).
// False when the key could not be made or written.
bool writeRsaPublicKey(const std::string& path, int bits = kBenchRsaKeyBits);
