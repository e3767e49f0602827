#include "platform/qt/DriveList.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QSet>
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

// File systems that hold the system's state, not a user's files.
bool IsSystemFileSystem(const QByteArray& type) {
    static const QSet<QByteArray> types = {
        "proc",    "sysfs",    "devtmpfs",      "devpts",     "cgroup",          "cgroup2",
        "tmpfs",   "ramfs",    "securityfs",    "debugfs",    "tracefs",         "pstore",
        "bpf",     "mqueue",   "hugetlbfs",     "configfs",   "fusectl",         "binfmt_misc",
        "autofs",  "efivarfs", "rpc_pipefs",    "nsfs",       "selinuxfs",       "squashfs",
        "overlay", "nfsd",     "fuse.snapfuse", "fuse.lxcfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return types.contains(type);
}

// Places where the system mounts its own things; /run/media holds the user's
// removable volumes.
bool IsSystemPlace(const QString& path) {
    if (path.startsWith(QLatin1String("/run/media/"))) {
        return false;
    }
    for (const char* place :
         {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib", "/var/snap", "/etc"}) {
        if (path == QLatin1String(place) || path.startsWith(QLatin1String(place) + '/')) {
            return true;
        }
    }
    return false;
}

// Mount points are written with blanks, tabs, newlines and backslashes as
// three octal digits after a backslash.
QString UnescapeMountPoint(const QByteArray& field) {
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                bytes += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        bytes += field[i];
    }
    return QFile::decodeName(bytes);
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
    ChooseHolding(QDir::cleanPath(QDir::currentPath()));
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

QStringList DriveList::UserVolumes(const QByteArray& mountinfo) {
    QStringList volumes;
    QSet<QByteArray> listedDevices;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source ...
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size()) {
            continue;
        }
        const QByteArray& device = fields[2];
        const QString mountPoint = QDir::cleanPath(UnescapeMountPoint(fields[4]));
        if (mountPoint == QLatin1String("/")) {
            listedDevices.insert(device);
            continue;
        }
        if (IsSystemFileSystem(fields[separator + 1]) || IsSystemPlace(mountPoint)) {
            continue;
        }
        // A second mount of a volume already listed (a bind mount of one of
        // its folders) is reached through the first.
        if (listedDevices.contains(device)) {
            continue;
        }
        listedDevices.insert(device);
        volumes << mountPoint;
    }
    return volumes;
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
    QStringList mountPoints;
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (mountinfo.open(QIODevice::ReadOnly)) {
        mountPoints = UserVolumes(mountinfo.readAll());
    } else {
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
            mountPoints << volume.rootPath();
        }
    }
    for (const QString& mountPoint : mountPoints) {
        const QStorageInfo volume(mountPoint);
        if (volume.isValid() && volume.isReady() && volume.bytesTotal() > 0 &&
            QFileInfo(mountPoint).isDir()) {
            volumes << mountPoint;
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

void DriveList::ChooseHolding(const QString& folder) {
    setCurrentIndex(Holding(Drives(), folder));
    chosen_ = currentIndex();
}

void DriveList::showPopup() {
    Reload();
    QComboBox::showPopup();
}

}  // namespace tessmoor
