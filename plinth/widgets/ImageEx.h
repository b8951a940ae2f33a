#pragma once
// A picture decoded from the program's embedded resources or from a file.

#include <QImage>
#include <memory>
#include <string_view>

class CImageEx {
public:
    CImageEx() = default;

    // Decodes the resource of the type and identifier (":/gui/<type>/<id>",
    // e.g. type "JPG", id 142). False when it is missing or cannot be decoded.
    bool LoadFromResource(std::string_view type, int id);
    // Decodes a picture file.
    bool LoadFromFile(const QString& path);

    // True when a picture was decoded and can be handed over as a bitmap.
    bool IsBitmap() const { return !m_image.isNull(); }
    QSize Size() const { return m_image.size(); }

    // Gives up the decoded bitmap: the caller owns it from now on and this
    // object holds none. Null when there is no bitmap.
    std::unique_ptr<QImage> DetachBitmap();

    // The folder of the resource tree that LoadFromResource reads.
    static QString ResourcePath(std::string_view type, int id);

private:
    QImage m_image;
};
