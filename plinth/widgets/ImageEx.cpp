/*
 * Decodes a picture into a held QImage and hands it over on request; a failed load also drops any
 * earlier picture, so IsBitmap turns false.
 */
#include "plinth/widgets/ImageEx.h"

// Builds the full resource path: type "JPG" with id 142 gives ":/gui/JPG/142".
QString CImageEx::ResourcePath(std::string_view type, int id) {
    return QStringLiteral(":/gui/%1/%2")
        .arg(QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())))
        .arg(id);
}

bool CImageEx::LoadFromResource(std::string_view type, int id) {
    return LoadFromFile(ResourcePath(type, id));
}

bool CImageEx::LoadFromFile(const QString& path) {
    QImage image;
    if (!image.load(path)) {
        m_image = QImage();
        return false;
    }
    m_image = std::move(image);
    return true;
}

// The picture is moved out and the member reset, so a second call returns null.
std::unique_ptr<QImage> CImageEx::DetachBitmap() {
    if (m_image.isNull()) {
        return nullptr;
    }
    auto bitmap = std::make_unique<QImage>(std::move(m_image));
    m_image = QImage();
    return bitmap;
}
