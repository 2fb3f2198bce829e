// Base64 text against OpenSSL's block coder, the one-line form, and
// certificate files written by the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Builds n bytes by the rule i * 7 + 3 modulo 256, so the data starts 3, 10, 17 and wraps at i =
// 37, where 262 becomes 6. Because 7 is odd, 256 bytes in a row take 256 different values, and a
// dropped, doubled or swapped byte shows up in a comparison.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

// Buffer size for the text of len bytes: four characters per started group of three, a line feed
// per started line of 48, and the final NUL. For 49 bytes that is 4 * 17 + 2 + 1 = 71. Since 48 is
// a multiple of 3, no full line ends in padding, and the groups can be counted over the whole
// input. Zero bytes need 1, the NUL alone.
size_t text_size(size_t len) { return 4 * ((len + 2) / 3) + (len + 47) / 48 + 1; }

// What D2B must write: OpenSSL's block coder over each 48-byte line, every
// line ended by a line feed.
std::string expected_lines(const Bytes& data) {
    std::string text;
    for (size_t at = 0; at < data.size(); at += 48) {
        const size_t n = std::min<size_t>(48, data.size() - at);
        // A full line is 64 characters, and EVP_EncodeBlock adds a NUL, so at most 65 of the 80
        // bytes are used. The returned count leaves out the NUL, which is why the text is appended
        // by count.
        char line[80];
        const int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line), data.data() + at, static_cast<int>(n));
        text.append(line, static_cast<size_t>(k));
        text += '\n';
    }
    return text;
}

// Encodes through D2B and checks the size rule on the way: the NUL must stand exactly at text_size
// - 1, and the bytes after it must be untouched. Returns the text without its NUL.
std::string d2b(const Bytes& data) {
    C_KOA_Base64 b64;
    // Eight spare bytes of 0x7F follow the room the text needs. That value is not a Base64
    // character, so the loop below notices a write past the end.
    std::string text(text_size(data.size()) + 8, '\x7F');
    unsigned char none = 0;  // empty input still needs a pointer
    unsigned char* in = data.empty() ? &none : const_cast<unsigned char*>(data.data());
    EXPECT_EQ(0, b64.D2B(in, static_cast<long>(data.size()), &text[0]));
    const size_t n = std::strlen(text.c_str());
    EXPECT_EQ(text_size(data.size()) - 1, n) << "text size rule";
    for (size_t i = text_size(data.size()); i < text.size(); ++i) EXPECT_EQ('\x7F', text[i]) << "wrote past " << i;
    text.resize(n);
    return text;
}

// Decodes in the two calls B2D expects, first with no output buffer to learn the length, then with
// a buffer to fill. Both calls must agree on the length. If the first call fails, its code is
// returned and out keeps its old content.
long b2d(const std::string& text, Bytes* out) {
    C_KOA_Base64 b64;
    // An arbitrary value that no successful query gives, used to see whether a failing call wrote
    // to the length.
    long len = -77;
    long rc = b64.B2D(const_cast<char*>(text.c_str()), nullptr, &len);
    if (rc != 0) {
        EXPECT_EQ(-77, len) << "a failure must not write the length";
        return rc;
    }
    // The four extra bytes catch writes past the end. They also keep data() from being null when
    // the length is 0; a null pointer would turn the second call into another length query.
    out->assign(static_cast<size_t>(len) + 4, 0xEE);
    long len2 = 0;
    rc = b64.B2D(const_cast<char*>(text.c_str()), out->data(), &len2);
    EXPECT_EQ(len, len2);
    for (size_t i = static_cast<size_t>(len); i < out->size(); ++i) EXPECT_EQ(0xEE, (*out)[i]);
    out->resize(static_cast<size_t>(len2));
    return rc;
}

}  // namespace

TEST(Base64, WritesLinesOf64AsOpenSslCodesThem) {
    // The sizes stand on both sides of the places where the output changes form: 1 to 4 around a
    // group of three, 47 to 49 and 95 to 97 around a line of 48. 4800 bytes make exactly 100 full
    // lines, with no short last one.
    for (size_t n : {0, 1, 2, 3, 4, 47, 48, 49, 95, 96, 97, 1000, 4800}) {
        SCOPED_TRACE(n);
        const Bytes data = pattern(n);
        EXPECT_EQ(expected_lines(data), d2b(data));
    }
    const Bytes b48 = pattern(48);
    const std::string one = d2b(b48);
    // 48 bytes give 16 groups, so 64 characters and one line feed. The 49th byte below adds a
    // second line of two characters, "==" and a line feed, which makes 65 + 5 = 70.
    EXPECT_EQ(65u, one.size());
    EXPECT_EQ('\n', one[64]);
    const std::string two = d2b(pattern(49));
    EXPECT_EQ(one.substr(0, 64), two.substr(0, 64));
    EXPECT_EQ("==\n", two.substr(two.size() - 3));
    EXPECT_EQ(70u, two.size());
}

// A null data or text pointer is answered with 0 and no output, while a negative length is an
// error, -5. A caller therefore can't take 0 as proof that text was written.
TEST(Base64, EncodeArguments) {
    C_KOA_Base64 b64;
    Bytes data = pattern(10);
    char text[32];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(0, b64.D2B(nullptr, 10, text));
    EXPECT_EQ('x', text[0]) << "a NULL data writes nothing";
    EXPECT_EQ(0, b64.D2B(data.data(), 10, nullptr));
    EXPECT_EQ(-5, b64.D2B(data.data(), -1, text));
}

TEST(Base64, DecodesItsOwnTextInEveryLineForm) {
    C_KOA_Base64 b64;
    // Size 0 is left out here because its text is empty, and B2D answers an empty text with -5
    // instead of decoding it to nothing.
    for (size_t n : {1, 2, 3, 48, 49, 100, 3000}) {
        SCOPED_TRACE(n);
        const Bytes data = pattern(n);
        const std::string text = d2b(data);
        Bytes got;
        ASSERT_EQ(0, b2d(text, &got));
        EXPECT_EQ(data, got);

        // The one-line form replaces characters one for one, so it needs the length of the text
        // plus a NUL. The resize below drops that NUL again before the string is decoded.
        std::string one(text.size() + 1, '\0');
        EXPECT_EQ(0, b64.MultiLine2SingleLine(const_cast<char*>(text.c_str()), &one[0]));
        one.resize(text.size());
        EXPECT_EQ(std::string::npos, one.find('\n'));
        // B2D has to take the one-line form directly, treating the character that stands for a
        // line feed as a line end.
        ASSERT_EQ(0, b2d(one, &got));
        EXPECT_EQ(data, got);

        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        ASSERT_EQ(0, b2d(crlf, &got));
        EXPECT_EQ(data, got);

        // Other line widths, blank lines, no final line feed.
        std::string flat = text;
        flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
        // Width 5 cuts through the groups of four, so a group has to be carried over line ends and
        // blank lines. With n = 100 the text has 136 characters ending in "==", and at width 5 the
        // last "=" stands alone on the 28th line. Width 100 is longer than the lines D2B writes.
        for (size_t width : {4, 5, 76, 100}) {
            std::string wrapped;
            for (size_t at = 0; at < flat.size(); at += width) wrapped += flat.substr(at, width) + "\n\n";
            ASSERT_EQ(0, b2d(wrapped, &got)) << width;
            EXPECT_EQ(data, got) << width;
        }
        ASSERT_EQ(0, b2d(flat, &got));
        EXPECT_EQ(data, got);
    }
}

// Spaces and tabs that move the four-character groups off the 64-character
// pieces used to lose every byte of the piece they fell in.
TEST(Base64, SpacesAndTabsInsideGroupsLoseNothing) {
    const Bytes data = pattern(1000);
    // 1000 bytes make 334 groups, so 1336 characters and a NUL fit in the 2000. EVP_EncodeBlock
    // puts in no line breaks, which leaves the separators below as the only ones.
    char flat[2000];
    const int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat), data.data(), static_cast<int>(data.size()));
    std::string spaced;
    // The steps 7, 13 and 61 share no factor with 4, so each separator wanders through the
    // positions of a group. The spaces, for example, follow characters 3, 10, 17 and 24, which are
    // places 3, 2, 1 and 0 of their groups.
    for (int i = 0; i < k; ++i) {
        spaced += flat[i];
        if (i % 7 == 3) spaced += ' ';
        if (i % 13 == 5) spaced += '\t';
        if (i % 61 == 0) spaced += "\r\n";
    }
    Bytes got;
    ASSERT_EQ(0, b2d(spaced, &got));
    EXPECT_EQ(data, got);
    // One leading space is the smallest case: it shifts the group by a single character.
    ASSERT_EQ(0, b2d(" QUJD", &got));
    EXPECT_EQ(bytes_of(std::string("ABC")), got);
}

TEST(Base64, RefusesWhatIsNotBase64) {
    Bytes got;
    struct Case {
        std::string text;
        long rc;
    } cases[] = {
        {"QUJD*UJD", -1}, {"QUJD!", -1},  {"QU.D", -1},   {"QUJ\x80", -1},
        {"QUJDRA", -1},    // an incomplete last group is an error, not dropped
        {"QQ", -1},        {"QQ==QUJD", -1},  // data after padding in one line
    };
    // The helper b2d also checks for a failing length query that the length stays unwritten, so
    // the cases need to state nothing but the code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rc, b2d(c.text, &got));
    }
    // Bad arguments give -5, apart from the -1 for bad text. An empty text counts as a bad
    // argument, and len keeps its 5 through the calls that were given it.
    C_KOA_Base64 b64;
    long len = 5;
    EXPECT_EQ(-5, b64.B2D(const_cast<char*>(""), nullptr, &len));
    EXPECT_EQ(-5, b64.B2D(nullptr, nullptr, &len));
    EXPECT_EQ(-5, b64.B2D(const_cast<char*>("QUJD"), nullptr, nullptr));
    EXPECT_EQ(5, len);
}

TEST(Base64, DecodesPaddingAndJoinedBlocks) {
    Bytes got;
    ASSERT_EQ(0, b2d("QQ==", &got));
    EXPECT_EQ(bytes_of(std::string("A")), got);
    ASSERT_EQ(0, b2d("QUI=\n", &got));
    EXPECT_EQ(bytes_of(std::string("AB")), got);
    // Two texts joined at a line end, the first ending in padding, decode
    // one after the other.
    const Bytes first = pattern(47), second = pattern(5);
    // 47 bytes fill a line of 64 characters that ends in one "=", and then the second text starts
    // on a new line. The line feed between them makes the difference from "QQ==QUJD", which is
    // refused above.
    ASSERT_EQ(0, b2d(d2b(first) + d2b(second), &got));
    EXPECT_EQ(concat({first, second}), got);
    // Only line breaks: nothing to decode, no error.
    ASSERT_EQ(0, b2d("\n\r\n", &got));
    EXPECT_TRUE(got.empty());
}

// Line feeds become '>' and back, and a carriage return passes unchanged. '>' is not in the Base64
// alphabet, so the way back can't mistake a character of the text for a line end.
TEST(Base64, OneLineFormMapsLineFeedsOnly) {
    C_KOA_Base64 b64;
    char in[] = "ab\r\ncd\n";
    // The output has the size of the input with its NUL, since neither direction changes the
    // length.
    char out[sizeof(in)];
    EXPECT_EQ(0, b64.MultiLine2SingleLine(in, out));
    EXPECT_STREQ("ab\r>cd>", out);
    char back[sizeof(in)];
    EXPECT_EQ(0, b64.SingleLine2MultiLine(out, back));
    EXPECT_STREQ(in, back);

    // Empty or null arguments return 0 and write nothing, not even a NUL: "xyz" must survive the
    // calls that are given it.
    char untouched[4] = "xyz";
    EXPECT_EQ(0, b64.MultiLine2SingleLine(const_cast<char*>(""), untouched));
    EXPECT_EQ(0, b64.SingleLine2MultiLine(const_cast<char*>(""), untouched));
    EXPECT_EQ(0, b64.MultiLine2SingleLine(nullptr, untouched));
    EXPECT_EQ(0, b64.SingleLine2MultiLine(in, nullptr));
    EXPECT_STREQ("xyz", untouched);
}

// ---- ReadCertificateFile -------------------------------------------------

class CertificateFile : public ::testing::Test {
protected:
    // Makes the input files once for the whole suite. The steps are joined with &&, so a failure
    // in one of them shows in the single status checked below. cert.pem and cert.der come from the
    // same c.pem, and the three request files from the same request, so their decoded bytes must
    // be equal.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string key = std::string(KOAENC_TEST_DATA_DIR) + "/rsa2048.pem";
        int status = 0;
        run("openssl req -x509 -new -key '" + key + "' -subj /CN=File -days 2 -set_serial 77 -out '" +
                dir_->file("c.pem") + "' 2>&1 && openssl x509 -in '" + dir_->file("c.pem") + "' -outform PEM -out '" +
                dir_->file("cert.pem") + "' && openssl x509 -in '" + dir_->file("c.pem") + "' -outform DER -out '" +
                dir_->file("cert.der") + "' && openssl req -new -key '" + key + "' -subj /CN=Request -out '" +
                dir_->file("req.pem") + "' && openssl req -in '" + dir_->file("req.pem") + "' -outform DER -out '" +
                dir_->file("req.der") + "' && openssl req -in '" + dir_->file("req.pem") + "' -newhdr -out '" +
                dir_->file("newreq.pem") + "'",
            &status);
        ASSERT_EQ(0, status);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string file(const std::string& name) { return dir_->file(name); }
    // Writes the text under the shared directory and returns its path, so that a test can make the
    // file inside the call that reads it.
    static std::string write(const std::string& name, const std::string& text) {
        write_file(file(name), bytes_of(text));
        return file(name);
    }
    static std::string text_of(const std::string& name) {
        const Bytes b = read_file(file(name));
        return std::string(b.begin(), b.end());
    }
    // The Base64 body of a PEM file, lines as written.
    static std::string body_of(const std::string& name) {
        const std::string pem = text_of(name);
        // The body starts after the first line feed, which ends the BEGIN line, and keeps the line
        // feed in front of the END marker.
        const size_t begin = pem.find('\n') + 1;
        return pem.substr(begin, pem.find("-----END") - begin);
    }

    // Reads a file in two calls, a size query and then the real read. Unlike with b2d the two
    // lengths may differ: the query gives an upper bound, and the second call gives the length to
    // keep. queried receives the first one even when the query fails.
    static long read(const std::string& path, Bytes* out, long* queried = nullptr) {
        C_KOA_Base64 b64;
        long size = -77;
        long rc = b64.ReadCertificateFile(const_cast<char*>(path.c_str()), nullptr, &size);
        if (queried) *queried = size;
        if (rc != 0) return rc;
        out->assign(static_cast<size_t>(size) + 4, 0xEE);
        long len = -77;
        rc = b64.ReadCertificateFile(const_cast<char*>(path.c_str()), out->data(), &len);
        if (rc != 0) return rc;
        EXPECT_LE(len, size) << "the size query bounds the real size";
        out->resize(static_cast<size_t>(len));
        return rc;
    }

    static TempDir* dir_;
};

// The tests share this directory and add files of their own to it, so each file name has to differ
// from those used elsewhere in the suite.
TempDir* CertificateFile::dir_ = nullptr;

TEST_F(CertificateFile, PemAndDerGiveTheSameBytes) {
    const Bytes der = read_file(file("cert.der"));
    Bytes got;
    long queried = 0;
    ASSERT_EQ(0, read(file("cert.pem"), &got, &queried));
    EXPECT_EQ(der, got);
    EXPECT_GT(queried, static_cast<long>(der.size())) << "the query reports the text length";
    ASSERT_EQ(0, read(file("cert.der"), &got, &queried));
    EXPECT_EQ(der, got);
    // For binary content nothing gets decoded, so here the bound from the query is also the exact
    // length.
    EXPECT_EQ(static_cast<long>(der.size()), queried);

    // The request that openssl req wrote, with the standard label and with
    // the older "NEW CERTIFICATE REQUEST" one.
    ASSERT_EQ(0, read(file("req.pem"), &got));
    EXPECT_EQ(read_file(file("req.der")), got);
    // Makes sure that -newhdr really produced the older label. Otherwise the read below would just
    // repeat the req.pem case.
    ASSERT_NE(std::string::npos, text_of("newreq.pem").find("-----BEGIN NEW CERTIFICATE REQUEST-----"));
    ASSERT_EQ(0, read(file("newreq.pem"), &got));
    EXPECT_EQ(read_file(file("req.der")), got);
}

TEST_F(CertificateFile, BareBase64AndLineLimits) {
    const Bytes der = read_file(file("cert.der"));
    Bytes got;
    ASSERT_EQ(0, read(write("bare.b64", body_of("cert.pem")), &got));
    EXPECT_EQ(der, got);

    // Lines of 76 characters (MIME) are Base64; a line of 77 is not, and the
    // file comes back byte for byte.
    std::string flat = body_of("cert.pem");
    flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
    // Cuts the one-line body into lines of the given width, each ended by a line feed.
    auto wrap = [&](size_t width) {
        std::string text;
        for (size_t at = 0; at < flat.size(); at += width) text += flat.substr(at, width) + "\n";
        return text;
    };
    ASSERT_EQ(0, read(write("w76.b64", wrap(76)), &got));
    EXPECT_EQ(der, got);
    ASSERT_EQ(0, read(write("w77.b64", wrap(77)), &got));
    // The return code is 0 here as well, so it does not tell a caller whether the text was decoded
    // or handed back as it stands.
    EXPECT_EQ(bytes_of(wrap(77)), got);

    // A tab counts as a Base64 character of the line; a space does not.
    std::string tabbed = body_of("cert.pem");
    tabbed.insert(0, "\t");
    ASSERT_EQ(0, read(write("tab.b64", tabbed), &got));
    EXPECT_EQ(der, got);
    std::string spaced = body_of("cert.pem");
    // The space lands inside the first line. B2D by itself skips spaces, but ReadCertificateFile
    // tests the lines first, and a line that fails makes it treat a file without markers as
    // binary.
    spaced.insert(10, " ");
    ASSERT_EQ(0, read(write("space.b64", spaced), &got));
    EXPECT_EQ(bytes_of(spaced), got);
}

TEST_F(CertificateFile, RequestMarkersComeFirst) {
    Bytes got;
    // The certificate stands first in the file and yet the request is returned, so the choice
    // follows the kind of marker and not its position.
    ASSERT_EQ(0, read(write("both.pem", text_of("cert.pem") + text_of("req.pem")), &got));
    EXPECT_EQ(read_file(file("req.der")), got);
    ASSERT_EQ(0, read(write("bothnew.pem", text_of("cert.pem") + text_of("newreq.pem")), &got));
    EXPECT_EQ(read_file(file("req.der")), got);
    // No end marker: the body runs to the end of the text.
    const std::string pem = text_of("cert.pem");
    ASSERT_EQ(0, read(write("noend.pem", pem.substr(0, pem.find("-----END"))), &got));
    EXPECT_EQ(read_file(file("cert.der")), got);
}

// Separates three outcomes: -5 for unusable arguments or an empty body, -1 for a file that can't
// be read or text that can't be decoded, and a query that succeeds although the read after it
// fails.
TEST_F(CertificateFile, Failures) {
    C_KOA_Base64 b64;
    long len = -77;
    unsigned char out[16];
    EXPECT_EQ(-5, b64.ReadCertificateFile(nullptr, nullptr, &len));
    EXPECT_EQ(-5, b64.ReadCertificateFile(const_cast<char*>(""), nullptr, &len));
    EXPECT_EQ(-5, b64.ReadCertificateFile(const_cast<char*>(file("cert.der").c_str()), nullptr, nullptr));
    EXPECT_EQ(-77, len);
    EXPECT_EQ(-1, b64.ReadCertificateFile(const_cast<char*>(file("missing").c_str()), out, &len));
    // A directory is an existing path but not a readable file, so it gives the same -1 as a
    // missing one.
    EXPECT_EQ(-1, b64.ReadCertificateFile(const_cast<char*>(dir_->path.c_str()), nullptr, &len));

    // Markers around a body that is not Base64 text: an error, not the
    // file's first bytes.
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nMIIB*AAA\n-----END CERTIFICATE-----\n";
    // The '*' is already found by the size query, so no output buffer is needed to see this
    // failure.
    EXPECT_EQ(-1, b64.ReadCertificateFile(const_cast<char*>(write("bad.pem", damaged).c_str()), nullptr, &len));
    // A body that passes the line test but does not decode.
    const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIBA\n-----END CERTIFICATE-----\n";
    const std::string broken_path = write("broken.pem", broken);
    // "MIIBA" has five characters, all from the alphabet, but a whole number of groups needs four
    // or eight. The query measures without decoding and returns 0; the read with a buffer finds
    // the incomplete group.
    EXPECT_EQ(0, b64.ReadCertificateFile(const_cast<char*>(broken_path.c_str()), nullptr, &len));
    EXPECT_EQ(-1, b64.ReadCertificateFile(const_cast<char*>(broken_path.c_str()), out, &len));
    // An empty body.
    const std::string empty = write("empty.pem", "-----BEGIN CERTIFICATE----------END CERTIFICATE-----\n");
    // The END marker follows BEGIN directly, which leaves no text between them. The answer is the
    // -5 that B2D gives for an empty text.
    EXPECT_EQ(-5, b64.ReadCertificateFile(const_cast<char*>(empty.c_str()), out, &len));
}

TEST_F(CertificateFile, BinaryWithZeroBytesIsHandedBackWhole) {
    // The zero bytes would end a C string early, and the header 30 03 describes just 5 of the 9
    // bytes. The file must be cut at neither place. The two bytes 2D at the end are dashes, as at
    // the start of a marker, but do not form one.
    const Bytes data = hex("30 03 00 00 01 FF 00 2D 2D");
    write_file(file("zeros.der"), data);
    Bytes got;
    ASSERT_EQ(0, read(file("zeros.der"), &got));
    EXPECT_EQ(data, got);
}
