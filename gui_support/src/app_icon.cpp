/*
 * Loads an image from the running application's resource folder and sets it as the window icon for
 * the whole application, reporting whether Qt could load it.
 */
#include "ruvo/gui_support/app_icon.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "ruvo/gui_support/app_layout.hpp"

namespace ruvo_plugin::gui {

bool install_application_icon(const std::string& file_name) {
    const std::filesystem::path file = main_resource_folder() / file_name;
    QPixmap picture;
    if (!picture.load(QString::fromStdString(file.string()))) {
        return false;
    }
    QApplication::setWindowIcon(QIcon(picture));
    return true;
}

}  // namespace ruvo_plugin::gui
