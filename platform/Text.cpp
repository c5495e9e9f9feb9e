#include "platform/Text.h"

#include "platform/Utf8.h"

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
    for (size_t pos = 0; pos < text.size();) {
        const char32_t code = decodeUtf8(text, pos);
        if (code >= utf8InvalidBase) {
            out += QChar(char16_t(0xDC00 + (code - utf8InvalidBase)));
        } else if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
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
        appendUtf8(code, out);
    }
    return out;
}
