/*
 * Seals and opens byte blobs with OpenSSL under one key per user, stored in a file. Both calls
 * check their blobs, get the key from userKey, which reads the file or creates it on first use,
 * run the cipher and return a malloc'ed result through handOut. A sealed blob is the magic bytes,
 * the nonce, the ciphertext and the tag, in that order, and both directions compute their offsets
 * from the same constants. The key is read again on each call, and a mutex keeps threads from
 * creating it at the same time.
 */
#include "dpapi/dpapi.h"

#include "win32/atomic_file.h"
#include "win32/unique_fd.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This is both the key length AES-256 requires and the exact size readKey demands of the file.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr std::array<BYTE, 4> kMagic = {'O', 'D', 'P', '1'};

using Key = std::array<unsigned char, kKeyBytes>;

// A relative XDG_CONFIG_HOME is ignored, since it would make the key depend on the current
// directory.
std::string keyFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/orvane";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/orvane";
}

// getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop
// continues until the whole buffer is filled.
bool fillRandom(unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t got = getrandom(bytes, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

// The key file must be ours, private and whole; anything else is refused
// rather than trusted or overwritten.
std::optional<Key> readKey(const std::string& path, DWORD& error)
{
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    owin32::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Only a missing file may be reported as not found, because userKey takes that answer as
        // leave to create a key.
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    struct stat info {};
    Key key{};
    // The checks use the open descriptor, not the path, so the file that is checked is the one
    // that is read. Any permission bit for group or others refuses it: 0640 & 077 leaves 040.
    bool ok = fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(kKeyBytes) &&
        read(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (!ok) {
        error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    return key;
}

// A new key is written to a private temp file and moved into place without
// replacing, so a racing process either sees no key or the whole key, and
// one key wins.
std::optional<Key> createKey(const std::string& folder, const std::string& path, DWORD& error)
{
    // An existing folder is fine. Only the last folder of the path is made, so its parent must
    // already exist.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    Key key{};
    if (!fillRandom(key.data(), key.size())) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return std::nullopt;
    }
    owin32::AtomicFile file(path, 0600);
    if (file.open() != 0) {
        error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    if (file.write(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) == 0 &&
        file.commit(false) == 0)
        return key;
    // The commit fails if another process has put its key in place first; that key is then read,
    // with all the usual checks, so both processes use the same one.
    return readKey(path, error);
}

std::optional<Key> userKey(DWORD& error)
{
    static std::mutex keyMutex;
    std::lock_guard lock(keyMutex);
    const std::string folder = keyFolder();
    const std::string path = folder + "/protect.key";
    if (auto key = readKey(path, error))
        return key;
    // A key file that exists but was refused ends the call here; only a missing one leads to a new
    // key.
    if (error != ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    return createKey(folder, path, error);
}

// Frees the context on every return path. Allocation can fail, so users test ctx before the first
// cipher call.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// An empty blob may have a null pointer; a blob with a length may not.
bool validBlob(const DATA_BLOB* blob) { return blob && (blob->cbData == 0 || blob->pbData); }

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The buffer comes from malloc to match the free in CryptMemFree. Empty data still gets one byte,
// because malloc(0) may return null and would look like a lack of memory.
BOOL handOut(std::vector<BYTE>& bytes, DATA_BLOB* out)
{
    out->pbData = static_cast<BYTE*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!out->pbData)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!bytes.empty())
        std::memcpy(out->pbData, bytes.data(), bytes.size());
    out->cbData = static_cast<DWORD>(bytes.size());
    return TRUE;
}

}  // namespace

extern "C" {

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR, DATA_BLOB* pOptionalEntropy, PVOID, PVOID, DWORD,
                      DATA_BLOB* pDataOut)
{
    if (!validBlob(pDataIn) || !pDataOut || (pOptionalEntropy && !validBlob(pOptionalEntropy)))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    auto key = userKey(error);
    if (!key)
        return fail(error);

    // Five bytes of data give 4 + 12 + 5 + 16 = 37 bytes. The pointers below lead into this
    // buffer, so it must not be resized.
    std::vector<BYTE> sealed(kMagic.size() + kNonceBytes + pDataIn->cbData + kTagBytes);
    std::memcpy(sealed.data(), kMagic.data(), kMagic.size());
    unsigned char* nonce = sealed.data() + kMagic.size();
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + pDataIn->cbData;
    // A fresh nonce is needed for every call: the key stays the same, and GCM loses its protection
    // when a nonce repeats under one key.
    if (!fillRandom(nonce, kNonceBytes))
        return fail(ERROR_NOT_ENOUGH_MEMORY);

    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1;
    // With a null output the entropy is authenticated but not stored, and it has to go in before
    // the data. Empty entropy counts as none.
    if (ok && pOptionalEntropy && pOptionalEntropy->cbData)
        ok = EVP_EncryptUpdate(c.ctx, nullptr, &length, pOptionalEntropy->pbData,
                               static_cast<int>(pOptionalEntropy->cbData)) == 1;
    if (ok && pDataIn->cbData)
        ok = EVP_EncryptUpdate(c.ctx, cipher, &length, pDataIn->pbData, static_cast<int>(pDataIn->cbData)) == 1;
    // In GCM the final step writes no ciphertext but completes the tag, so the tag can be fetched
    // only after it.
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    if (!ok)
        return fail(ERROR_INVALID_DATA);
    return handOut(sealed, pDataOut);
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID, PVOID, DWORD,
                        DATA_BLOB* pDataOut)
{
    // Done before any check, so the caller finds null here even when the call fails.
    if (ppszDataDescr)
        *ppszDataDescr = nullptr;
    if (!validBlob(pDataIn) || !pDataOut || (pOptionalEntropy && !validBlob(pOptionalEntropy)))
        return fail(ERROR_INVALID_PARAMETER);
    const size_t overhead = kMagic.size() + kNonceBytes + kTagBytes;
    // The length test comes first so that memcmp has bytes to read and the subtraction for
    // cipherBytes cannot wrap. A blob of exactly 32 bytes holds empty data.
    if (pDataIn->cbData < overhead || std::memcmp(pDataIn->pbData, kMagic.data(), kMagic.size()) != 0)
        return fail(ERROR_INVALID_DATA);
    DWORD error = ERROR_SUCCESS;
    auto key = userKey(error);
    if (!key)
        return fail(error);

    const unsigned char* nonce = pDataIn->pbData + kMagic.size();
    const unsigned char* cipher = nonce + kNonceBytes;
    const size_t cipherBytes = pDataIn->cbData - overhead;
    std::vector<unsigned char> tag(cipher + cipherBytes, cipher + cipherBytes + kTagBytes);
    std::vector<BYTE> plain(cipherBytes);

    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1;
    if (ok && pOptionalEntropy && pOptionalEntropy->cbData)
        ok = EVP_DecryptUpdate(c.ctx, nullptr, &length, pOptionalEntropy->pbData,
                               static_cast<int>(pOptionalEntropy->cbData)) == 1;
    if (ok && cipherBytes)
        ok = EVP_DecryptUpdate(c.ctx, plain.data(), &length, cipher, static_cast<int>(cipherBytes)) == 1;
    // The tag must be set before the final step, which compares it. Until that succeeds the bytes
    // in plain are unverified, so they are handed out only afterwards.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, plain.data() + cipherBytes, &length) == 1;
    if (!ok)
        return fail(ERROR_INVALID_DATA);
    return handOut(plain, pDataOut);
}

void CryptMemFree(void* pv) { std::free(pv); }

}  // extern "C"
