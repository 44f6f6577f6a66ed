/*
 * Keeps one libsodium key pair per named container file in a per-user folder, and encrypts with
 * secret keys that travel sealed to such a pair. CryptAcquireContext comes first: it starts
 * libsodium and yields the provider through which keys are read, generated or imported. A secret
 * key is held in memory and handed out only as a sealed blob by CryptExportKey, which
 * CryptImportKey opens with the stored pair. CryptEncrypt and CryptDecrypt then work in the
 * caller's own buffer. Calls that give a handle clear it first, so a failure leaves it null.
 */
#include "platform/store/KeyContainer.h"
#include "platform/net/UniqueFd.h"
#include "platform/store/UserDirs.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelio {

namespace {

constexpr DWORD kPairSize = crypto_box_PUBLICKEYBYTES + crypto_box_SECRETKEYBYTES;
// A sealed secret key: 48 bytes of seal and 32 of key, 80 in all.
constexpr DWORD kBlobSize = crypto_box_SEALBYTES + crypto_secretbox_KEYBYTES;
// What encryption adds to a text: a 24-byte nonce and a 16-byte authentication tag, 40 in all.
constexpr DWORD kCipherOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

// The pair is the container's file format, so another size would make every stored container fail
// the size check in ReadContainer.
static_assert(kPairSize == 64);

// Bytes that are wiped when they go.
template <std::size_t N> struct SecretBytes
{
    std::array<BYTE, N> bytes{};
    SecretBytes() = default;
    // No copies, so that no second set of the bytes is left for another owner to wipe.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // sodium_memzero is not optimised away, as a plain memset before destruction may be.
    ~SecretBytes() { sodium_memzero(bytes.data(), bytes.size()); }
    BYTE* data() { return bytes.data(); }
};

// The folder Tolvarin/keys below the data home, each step refusing a link; made 0700 when create.
DWORD OpenKeysFolder(bool create, UniqueFd& result)
{
    const std::string base = XdgDataHome();
    if (base.empty() || (create && !MakeFolders(base)))
        return NTE_FAIL;
    UniqueFd folder(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // When only looking, a data home that does not exist means there is no such container, not a
    // failure.
    if (!folder.IsOpen())
        return errno == ENOENT && !create ? NTE_BAD_KEYSET : NTE_FAIL;
    // Each step is opened relative to the descriptor of the one before, so renaming a parent
    // meanwhile cannot redirect the walk.
    for (const char* step : {"Tolvarin", "keys"}) {
        const bool made = create && mkdirat(folder.Get(), step, 0700) == 0;
        if (create && !made && errno != EEXIST)
            return NTE_FAIL;
        UniqueFd next(openat(folder.Get(), step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsOpen())
            return create ? NTE_FAIL : NTE_BAD_KEYSET;
        // The umask may have taken bits from the mode given to mkdirat. A folder that was already
        // there keeps its mode.
        if (made)
            fchmod(next.Get(), 0700);
        folder = std::move(next);
    }
    result = std::move(folder);
    return KEYSTORE_OK;
}

// The name must be a single path component: a slash or ".." would lead out of the keys folder, and
// a NUL would end the name early at c_str(), so that "a\0b" would open "a".
bool ValidName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Reads the container: an empty file has no pair; otherwise exactly a public key and its secret key.
DWORD ReadContainer(int keysFolder, const std::string& name, SecretBytes<kPairSize>& pair, bool& hasPair)
{
    // O_NONBLOCK so that a FIFO put in its place cannot stall the open.
    UniqueFd file(openat(keysFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // ELOOP is how O_NOFOLLOW reports a link, which counts as no container.
    if (!file.IsOpen())
        return errno == ENOENT || errno == ELOOP ? NTE_BAD_KEYSET : NTE_FAIL;
    struct stat info
    {};
    if (fstat(file.Get(), &info) != 0)
        return NTE_FAIL;
    if (!S_ISREG(info.st_mode))
        return NTE_BAD_KEYSET;
    hasPair = info.st_size != 0;
    if (!hasPair)
        return KEYSTORE_OK;
    if (info.st_size != kPairSize)
        return NTE_BAD_KEYSET;
    // One read may give less than asked for, such as 40 bytes and then 24.
    std::size_t done = 0;
    while (done < kPairSize) {
        const ssize_t got = read(file.Get(), pair.data() + done, kPairSize - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero here means the file has shrunk since fstat.
        if (got <= 0)
            return NTE_BAD_KEYSET;
        done += static_cast<std::size_t>(got);
    }
    // Recomputes the public key from the secret half, so halves that do not belong together are
    // refused even when the size is right.
    SecretBytes<crypto_box_PUBLICKEYBYTES> derived;
    if (crypto_scalarmult_base(derived.data(), pair.data() + crypto_box_PUBLICKEYBYTES) != 0 ||
        sodium_memcmp(derived.data(), pair.data(), crypto_box_PUBLICKEYBYTES) != 0)
        return NTE_BAD_KEYSET;
    return KEYSTORE_OK;
}

// Writes the pair into the existing container. A write cut short leaves a damaged container, which
// acquiring then reports as NTE_BAD_KEYSET, so it is made afresh.
DWORD WriteContainer(int keysFolder, const std::string& name, SecretBytes<kPairSize>& pair)
{
    // Without O_CREAT, a container deleted since it was acquired is reported as missing instead of
    // being made again. O_TRUNC discards the old pair as soon as the open succeeds.
    UniqueFd file(openat(keysFolder, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return errno == ENOENT || errno == ELOOP ? NTE_BAD_KEYSET : NTE_FAIL;
    struct stat info
    {};
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return NTE_BAD_KEYSET;
    std::size_t done = 0;
    while (done < kPairSize) {
        const ssize_t put = write(file.Get(), pair.data() + done, kPairSize - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return NTE_FAIL;
        done += static_cast<std::size_t>(put);
    }
    // Success is reported only once the system has flushed the pair to storage.
    return fsync(file.Get()) == 0 ? KEYSTORE_OK : NTE_FAIL;
}

} // namespace

// An acquired container: the open keys folder and the file's name in it. The file is opened anew
// for each read or write, so a handle sees what is stored at that moment.
class CryptProvider
{
public:
    UniqueFd keysFolder;
    std::string name;
};

class CryptKey
{
public:
    enum class Kind
    {
        Pair,  // public key, then secret key
        Secret // a crypto_secretbox key in the first bytes
    };
    Kind kind = Kind::Secret;
    bool exportable = false;
    // Sized for a pair; a secret key fills only the first 32 of the 64 bytes.
    SecretBytes<kPairSize> material;

    // Both halves have meaning only for Kind::Pair, so check the kind before using them on a key
    // from a caller.
    const BYTE* PublicKey() { return material.data(); }
    const BYTE* SecretKey() { return material.data() + crypto_box_PUBLICKEYBYTES; }
};

void CryptProviderDeleter::operator()(CryptProvider* provider) const
{
    delete provider;
}

void CryptKeyDeleter::operator()(CryptKey* key) const
{
    // Destroying the key wipes its material through SecretBytes.
    delete key;
}

DWORD CryptAcquireContext(HCRYPTPROV& provider, std::string_view container, DWORD flags)
{
    provider.reset();
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        return NTE_FAIL;
    if (!ValidName(container))
        return NTE_BAD_KEYSET_PARAM;
    const std::string name(container);
    UniqueFd keys;

    if (flags == 0) {
        if (const DWORD error = OpenKeysFolder(false, keys))
            return error;
        // Read only to check that the container is sound; the pair is wiped on leaving this
        // branch.
        SecretBytes<kPairSize> pair;
        bool hasPair = false;
        if (const DWORD error = ReadContainer(keys.Get(), name, pair, hasPair))
            return error;
    } else if (flags == CRYPT_NEWKEYSET) {
        if (const DWORD error = OpenKeysFolder(true, keys))
            return error;
        // O_EXCL leaves an existing container alone. The new file stays empty, which means no pair
        // until CryptGenKey writes one.
        UniqueFd file(openat(keys.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.IsOpen())
            return errno == EEXIST ? NTE_EXISTS : NTE_FAIL;
        fchmod(file.Get(), 0600);
    } else if (flags == CRYPT_DELETEKEYSET) {
        // A directory of that name is removed too, provided it is empty. The provider stays null
        // on success, as there is nothing left to hold.
        if (const DWORD error = OpenKeysFolder(false, keys))
            return error;
        // unlinkat removes a link itself, never its target.
        if (unlinkat(keys.Get(), name.c_str(), 0) != 0 &&
            (errno != EISDIR || unlinkat(keys.Get(), name.c_str(), AT_REMOVEDIR) != 0))
            return errno == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL;
        return KEYSTORE_OK;
    } else {
        return NTE_BAD_FLAGS;
    }
    provider.reset(new CryptProvider{std::move(keys), name});
    return KEYSTORE_OK;
}

void CryptReleaseContext(HCRYPTPROV& provider)
{
    // Keys obtained through the provider stay usable, since they hold their own material.
    provider.reset();
}

DWORD CryptGetUserKey(const HCRYPTPROV& provider, DWORD keySpec, HCRYPTKEY& key)
{
    key.reset();
    if (!provider)
        return NTE_BAD_UID;
    if (keySpec != AT_KEYEXCHANGE)
        return NTE_NO_KEY;
    HCRYPTKEY pair(new CryptKey{CryptKey::Kind::Pair, false, {}});
    bool hasPair = false;
    // The handle gets a copy of the stored pair, so a later CryptGenKey does not change it.
    if (const DWORD error = ReadContainer(provider->keysFolder.Get(), provider->name, pair->material, hasPair))
        return error;
    if (!hasPair)
        return NTE_NO_KEY;
    key = std::move(pair);
    return KEYSTORE_OK;
}

DWORD CryptGenKey(const HCRYPTPROV& provider, DWORD algorithm, DWORD flags, HCRYPTKEY& key)
{
    key.reset();
    if (!provider)
        return NTE_BAD_UID;
    // CRYPT_EXPORTABLE is the one flag accepted, and it takes effect only on a secret key.
    if ((flags & ~CRYPT_EXPORTABLE) != 0)
        return NTE_BAD_FLAGS;
    if (algorithm == AT_KEYEXCHANGE) {
        HCRYPTKEY pair(new CryptKey{CryptKey::Kind::Pair, false, {}});
        BYTE* material = pair->material.data();
        if (crypto_box_keypair(material, material + crypto_box_PUBLICKEYBYTES) != 0)
            return NTE_FAIL;
        // Replaces any pair already stored, after which blobs sealed to the old one no longer
        // open. The handle is given out only once the new pair is written.
        if (const DWORD error = WriteContainer(provider->keysFolder.Get(), provider->name, pair->material))
            return error;
        key = std::move(pair);
        return KEYSTORE_OK;
    }
    if (algorithm == CALG_SECRETBOX) {
        HCRYPTKEY secret(new CryptKey{CryptKey::Kind::Secret, (flags & CRYPT_EXPORTABLE) != 0, {}});
        crypto_secretbox_keygen(secret->material.data());
        key = std::move(secret);
        return KEYSTORE_OK;
    }
    return NTE_BAD_ALGID;
}

DWORD CryptImportKey(const HCRYPTPROV& provider, const BYTE* data, DWORD length, HCRYPTKEY& key)
{
    key.reset();
    if (!provider)
        return NTE_BAD_UID;
    if (!data && length > 0)
        return KEYSTORE_INVALID_PARAMETER;
    HCRYPTKEY pair;
    // The pair is fetched before the length is checked, so a container without one gives
    // NTE_NO_KEY whatever the blob.
    if (const DWORD error = CryptGetUserKey(provider, AT_KEYEXCHANGE, pair))
        return error;
    if (length != kBlobSize)
        return NTE_BAD_DATA;
    // An imported key is never exportable, so CryptExportKey refuses to pass it on.
    HCRYPTKEY secret(new CryptKey{CryptKey::Kind::Secret, false, {}});
    // Opening a seal takes both halves, because its nonce is derived from the public key as well.
    if (crypto_box_seal_open(secret->material.data(), data, length, pair->PublicKey(), pair->SecretKey()) != 0)
        return NTE_BAD_DATA;
    key = std::move(secret);
    return KEYSTORE_OK;
}

DWORD CryptExportKey(const HCRYPTKEY& key, const HCRYPTKEY& exchangeKey, DWORD blobType, BYTE* data, DWORD* length)
{
    if (!key || key->kind != CryptKey::Kind::Secret || !exchangeKey || exchangeKey->kind != CryptKey::Kind::Pair)
        return NTE_BAD_KEY;
    if (blobType != SIMPLEBLOB)
        return NTE_BAD_TYPE;
    if (!key->exportable)
        return NTE_BAD_KEY_STATE;
    if (!length)
        return KEYSTORE_INVALID_PARAMETER;
    // A null buffer asks for the size: 80 goes into the length and nothing is sealed.
    if (!data) {
        *length = kBlobSize;
        return KEYSTORE_OK;
    }
    if (*length < kBlobSize) {
        *length = kBlobSize;
        return KEYSTORE_MORE_DATA;
    }
    // Sealing needs only the public half; the blob can be opened only with the secret half.
    if (crypto_box_seal(data, key->material.data(), crypto_secretbox_KEYBYTES, exchangeKey->PublicKey()) != 0)
        return NTE_FAIL;
    *length = kBlobSize;
    return KEYSTORE_OK;
}

DWORD CryptEncrypt(const HCRYPTKEY& key, BYTE* data, DWORD* dataLength, DWORD bufferLength)
{
    if (!key || key->kind != CryptKey::Kind::Secret)
        return NTE_BAD_KEY;
    if (!dataLength || (!data && *dataLength > 0))
        return KEYSTORE_INVALID_PARAMETER;
    const DWORD plainLength = *dataLength;
    // Keeps the sum below from wrapping round to a small size that would pass the buffer check.
    if (plainLength > UINT32_MAX - kCipherOverhead)
        return NTE_BAD_DATA;
    const DWORD needed = plainLength + kCipherOverhead;
    // For 100 bytes of text the buffer must hold 140; if it is smaller, the length becomes 140 and
    // the text is left as it was.
    if (!data || bufferLength < needed) {
        *dataLength = needed;
        return KEYSTORE_MORE_DATA;
    }
    // Laid out as nonce, tag, ciphertext. It is built apart because the nonce would otherwise
    // overwrite the start of the text still to be encrypted.
    std::vector<BYTE> cipher(needed);
    // A nonce must not repeat under one key; 24 random bytes make that negligible without keeping
    // a counter.
    randombytes_buf(cipher.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(cipher.data() + crypto_secretbox_NONCEBYTES, data, plainLength, cipher.data(),
                          key->material.data());
    std::memcpy(data, cipher.data(), needed); // overwrites the plaintext
    *dataLength = needed;
    return KEYSTORE_OK;
}

DWORD CryptDecrypt(const HCRYPTKEY& key, BYTE* data, DWORD* dataLength)
{
    if (!key || key->kind != CryptKey::Kind::Secret)
        return NTE_BAD_KEY;
    if (!dataLength || (!data && *dataLength > 0))
        return KEYSTORE_INVALID_PARAMETER;
    // Exactly 40 bytes is valid and decrypts to an empty text.
    if (*dataLength < kCipherOverhead)
        return NTE_BAD_DATA;
    const DWORD plainLength = *dataLength - kCipherOverhead;
    std::vector<BYTE> plain(plainLength + 1); // never empty, so data() is a real buffer
    const bool opened =
        crypto_secretbox_open_easy(plain.data(), data + crypto_secretbox_NONCEBYTES,
                                   *dataLength - crypto_secretbox_NONCEBYTES, data, key->material.data()) == 0;
    // Only an authenticated text reaches the caller; on failure the buffer and its length stay
    // unchanged.
    if (opened) {
        std::memcpy(data, plain.data(), plainLength);
        *dataLength = plainLength;
    }
    // The vector does not wipe itself, so this runs on both outcomes before the return.
    sodium_memzero(plain.data(), plain.size());
    return opened ? KEYSTORE_OK : NTE_BAD_DATA;
}

void CryptDestroyKey(HCRYPTKEY& key)
{
    key.reset();
}

} // namespace pelio
