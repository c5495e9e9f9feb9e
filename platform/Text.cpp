#include "platform/Text.h"

#include <QStringDecoder>

namespace {

// Decodes UTF-8; false when the bytes are not valid UTF-8, since two
// different invalid names would both decode to replacement characters.
bool decodeStrict(const std::string& text, QString& out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

int compareAsciiFolded(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

int AnsiCompareText(const std::string& a, const std::string& b)
{
    QString qa;
    QString qb;
    if (decodeStrict(a, qa) && decodeStrict(b, qb))
        return QString::compare(qa, qb, Qt::CaseInsensitive);
    // Names that are not valid text keep their bytes; only ASCII letters fold.
    return compareAsciiFolded(a, b);
}

bool textEquals(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    return AnsiCompareText(a, b) == 0;
}

// Names are raw bytes, normally UTF-8. A byte that is not part of valid UTF-8
// becomes a lone low surrogate (U+DC80..U+DCFF) and turns back into the same
// byte, so a name that is not valid text survives the widgets unchanged.
QString toQString(const std::string& text)
{
    QString out;
    if (decodeStrict(text, out))
        return out;
    out.clear();
    out.reserve(qsizetype(text.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += QChar(c);
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + size_t(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (p[i + size_t(k)] & 0x3F);
        }
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            out += QChar(char16_t(0xDC00 + c));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
        i += size_t(length);
    }
    return out;
}

std::string fromQString(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(char16_t(code), text[i + 1].unicode());
            ++i;
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            out += char(code - 0xDC00); // an escaped raw byte
            continue;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}
