#include "platform/qt/DriveList.h"

#include <QDir>
#include <QFileIconProvider>
#include <QStorageInfo>

namespace tessmoor {

namespace {

constexpr int kPathRole = Qt::UserRole;

bool IsRemovablePlace(const QString& path) {
    for (const char* place : {"/media/", "/run/media/", "/mnt/"}) {
        if (path.startsWith(QLatin1String(place)) || path + '/' == QLatin1String(place)) {
            return true;
        }
    }
    return false;
}

bool Holds(const QString& drive, const QString& folder) {
#ifdef Q_OS_WIN
    return folder.startsWith(drive, Qt::CaseInsensitive);  // drives are "C:/"
#endif
    if (drive == QLatin1String("/")) {
        return folder.startsWith('/');
    }
    return folder == drive || folder.startsWith(drive + '/');
}

}  // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    Reload();
    setCurrentIndex(Holding(Drives(), QDir::cleanPath(QDir::currentPath())));
    chosen_ = currentIndex();
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index != chosen_) {
            chosen_ = index;
            emit Change();
        }
    });
}

QString DriveList::Drive() const {
    return currentData(kPathRole).toString();
}

QStringList DriveList::Drives() const {
    QStringList drives;
    for (int i = 0; i < count(); ++i) {
        drives << itemData(i, kPathRole).toString();
    }
    return drives;
}

QStringList DriveList::Arrange(const QString& home, const QStringList& volumes) {
    QStringList removable;
    QStringList rest;
    for (const QString& volume : volumes) {
        const QString path = QDir::cleanPath(volume);
        if (path == QLatin1String("/") || path == home || removable.contains(path) ||
            rest.contains(path)) {
            continue;
        }
        (IsRemovablePlace(path) ? removable : rest) << path;
    }
    QStringList drives{QStringLiteral("/")};
    if (home != QLatin1String("/")) {
        drives << home;
    }
    return drives + removable + rest;
}

int DriveList::Holding(const QStringList& drives, const QString& folder) {
    int best = -1;
    for (int i = 0; i < drives.size(); ++i) {
        if (Holds(drives[i], folder) && (best < 0 || drives[i].size() > drives[best].size())) {
            best = i;
        }
    }
    return best;
}

void DriveList::Reload() {
    const QString home = QDir::cleanPath(QDir::homePath());
    QStringList volumes;
    QStringList names;
#ifdef Q_OS_WIN
    // Every drive letter, in letter order, also those without a disk in them.
    for (const QFileInfo& drive : QDir::drives()) {
        volumes << drive.absolutePath();
        names << QStorageInfo(drive.absolutePath()).displayName();
    }
    const QStringList& arranged = volumes;
#else
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && volume.bytesTotal() > 0) {
            volumes << volume.rootPath();
            names << volume.displayName();
        }
    }
    const QStringList arranged = Arrange(home, volumes);
#endif

    const QString before = Drive();
    QSignalBlocker quiet(this);
    clear();
    const QFileIconProvider icons;
    for (const QString& drive : arranged) {
        QString text = drive;
        QIcon icon = icons.icon(QFileIconProvider::Drive);
        if (drive == home) {
            text = tr("%1 (Home)").arg(drive);
            icon = icons.icon(QFileIconProvider::Folder);
        } else if (const qsizetype at = volumes.indexOf(drive);
                   at >= 0 && names[at] != drive && !names[at].isEmpty()) {
            text = QStringLiteral("%1 [%2]").arg(drive, names[at]);
        }
        addItem(icon, text, drive);
    }
    const auto kept = static_cast<int>(Drives().indexOf(before));
    if (kept >= 0) {
        setCurrentIndex(kept);
    }
    chosen_ = currentIndex();
}

void DriveList::showPopup() {
    Reload();
    QComboBox::showPopup();
}

}  // namespace tessmoor
