#pragma once
// An icon read from a Windows .ico file one image at a time. A QIcon made from
// the file's name decodes every image in it and keeps them all as pixmaps (the
// program's icon holds seven, up to 256 px: some 360 kB per window and box
// that shows it), and its PNG entry makes the image reader try every image
// plugin Qt has. This one keeps only the file's list of images and decodes the
// one a request needs, with the format named, then lets it go. What it gives
// for each request (sizes, pixmaps, painting, the disabled look) is what the
// toolkit's own engine gives for the same file.
#include <QIcon>
#include <QString>

namespace tarnwick::ui {

// The icon of the .ico file at `path`; a null icon when the file is not one.
QIcon ico_file_icon(const QString& path);

}  // namespace tarnwick::ui
