// SPDX-License-Identifier: MIT
#include "platform/qt/DriveList.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <filesystem>
#include <system_error>

#include "platform/FileListing.h"
#include "platform/qt/NativeName.h"

namespace tessmoor {

namespace {

// Fills a combo box with the places a user's files can be on: drive letters on Windows, elsewhere
// the root, the home folder and the mounted volumes. Each entry carries its path as bytes under
// kPathRole, apart from the text shown, so that a name that cannot be decoded still leads to its
// folder. Reload gathers, filters and orders the volumes and fills the box anew. chosen_ follows
// the current entry, so that Change is emitted only when the user picks a different one.
constexpr int kPathRole = Qt::UserRole;

bool IsRemovablePlace(const QByteArray& path) {
    for (const char* place : {"/media/", "/run/media/", "/mnt/"}) {
        // The second test lets "/mnt" itself count, while "/mntdata" matches neither.
        if (path.startsWith(place) || path + '/' == place) {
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
bool IsSystemPlace(const QByteArray& path) {
    // Must come before the loop, where "/run" would take these volumes too.
    if (path.startsWith("/run/media/")) {
        return false;
    }
    for (const char* place :
         {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib", "/var/snap", "/etc"}) {
        // The added slash keeps the match to whole folder names: "/dev/shm" is under "/dev",
        // "/devel" is not.
        if (path == place || path.startsWith(QByteArray(place) + '/')) {
            return true;
        }
    }
    return false;
}

// Mount points are written with blanks, tabs, newlines and backslashes as
// three octal digits after a backslash.
QByteArray UnescapeMountPoint(const QByteArray& field) {
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            // "\040" is octal for 32, a blank, and its three digits are skipped. "\777" would be
            // 511, more than a byte holds, so its backslash is kept as it stands.
            if (ok && code < 256) {
                bytes += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        bytes += field[i];
    }
    return bytes;
}

bool Holds(const QByteArray& drive, const QByteArray& folder) {
#ifdef Q_OS_WIN
    return folder.toLower().startsWith(drive.toLower());  // drives are "C:/"
#endif
    // The root already ends in the slash that the test below adds, and "//" would match no clean
    // path.
    if (drive == "/") {
        return folder.startsWith('/');
    }
    // "/mnt/usb" holds "/mnt/usb/a" but not "/mnt/usb2/a".
    return folder == drive || folder.startsWith(drive + '/');
}

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A mount point as the disk holds its name, absolute and clean.
QByteArray CleanMountPoint(const QByteArray& path) {
    return Bytes(CleanNativePath(path.toStdString()));
}

// Whether a volume is ready and has a size, and the name it goes by. Qt is
// asked by decoded paths: a mount point whose name does not come back from
// its decoded form is looked at by its bytes, without a name.
bool VolumeReady(const QByteArray& mountPoint, QString& name) {
    const QString shown = ShownName(mountPoint.toStdString());
    if (Bytes(NativeName(shown)) == mountPoint) {
        const QStorageInfo volume(shown);
        name = volume.displayName();
        return volume.isValid() && volume.isReady() && volume.bytesTotal() > 0 &&
               QFileInfo(shown).isDir();
    }
    name.clear();
    std::error_code error;
    const std::filesystem::path path(mountPoint.toStdString());
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    return !error && space.capacity > 0 && std::filesystem::is_directory(path, error);
}

}  // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    Reload();
    ChooseHolding(CurrentFolder());
    // Qt sends activated for a choice by the user, even of the entry already current, and not for
    // setCurrentIndex; comparing with chosen_ drops the repeated choice.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index != chosen_) {
            chosen_ = index;
            emit Change();
        }
    });
}

QString DriveList::Drive() const {
    return ShownName(NativeDrive());
}

std::string DriveList::NativeDrive() const {
    // With no current entry this is empty, as on the first Reload.
    return currentData(kPathRole).toByteArray().toStdString();
}

QStringList DriveList::Drives() const {
    QStringList drives;
    for (const QByteArray& drive : NativeDrives()) {
        drives << ShownName(drive.toStdString());
    }
    return drives;
}

QByteArrayList DriveList::NativeDrives() const {
    QByteArrayList drives;
    for (int i = 0; i < count(); ++i) {
        drives << itemData(i, kPathRole).toByteArray();
    }
    return drives;
}

// Puts the root first, then home, removable volumes and the rest, each group in the order given
// and without duplicates. With home "/home/ann", the volumes "/data" and "/media/usb" give "/",
// "/home/ann", "/media/usb", "/data".
QByteArrayList DriveList::Arrange(const QByteArray& home, const QByteArrayList& volumes) {
    QByteArrayList removable;
    QByteArrayList rest;
    for (const QByteArray& volume : volumes) {
        const QByteArray path = CleanMountPoint(volume);
        if (path == "/" || path == home || removable.contains(path) || rest.contains(path)) {
            continue;
        }
        (IsRemovablePlace(path) ? removable : rest) << path;
    }
    QByteArrayList drives{"/"};
    if (home != "/") {
        drives << home;
    }
    return drives + removable + rest;
}

QByteArrayList DriveList::UserVolumes(const QByteArray& mountinfo) {
    QByteArrayList volumes;
    QSet<QByteArray> listedDevices;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source ...
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        // The number of optional fields varies, so the type is found from the "-" and not by a
        // fixed position. The empty piece after the last newline is dropped here as well.
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size()) {
            continue;
        }
        const QByteArray& device = fields[2];
        const QByteArray mountPoint = CleanMountPoint(UnescapeMountPoint(fields[4]));
        if (mountPoint == "/") {
            // Arrange adds the root itself, so only its device is noted, which keeps later mounts
            // of the same device off the list.
            listedDevices.insert(device);
            continue;
        }
        // Skipped before the device is noted, so that a mount in a system place does not hide a
        // later mount of the same device among the user's folders.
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

// The longest drive that holds the folder wins: "/home/ann/models" is in both "/" and "/home/ann",
// and gets the second. Returns -1 when none holds it.
int DriveList::Holding(const QByteArrayList& drives, const QByteArray& folder) {
    int best = -1;
    for (int i = 0; i < drives.size(); ++i) {
        if (Holds(drives[i], folder) && (best < 0 || drives[i].size() > drives[best].size())) {
            best = i;
        }
    }
    return best;
}

void DriveList::Reload() {
    const QByteArray home = Bytes(NativeName(QDir::cleanPath(QDir::homePath())));
    QByteArrayList volumes;
    QStringList names;
#ifdef Q_OS_WIN
    // Every drive letter, in letter order, also those without a disk in them.
    for (const QFileInfo& drive : QDir::drives()) {
        volumes << Bytes(NativeName(drive.absolutePath()));
        names << QStorageInfo(drive.absolutePath()).displayName();
    }
    const QByteArrayList& arranged = volumes;
#else
    QByteArrayList mountPoints;
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (mountinfo.open(QIODevice::ReadOnly)) {
        mountPoints = UserVolumes(mountinfo.readAll());
    } else {
        // Without the mount table Qt's own list is used, and the filters of UserVolumes do not
        // apply.
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
            mountPoints << Bytes(NativeName(volume.rootPath()));
        }
    }
    // volumes and names grow together, since a volume's index is used below to find its name.
    for (const QByteArray& mountPoint : mountPoints) {
        if (QString name; VolumeReady(mountPoint, name)) {
            volumes << mountPoint;
            names << name;
        }
    }
    const QByteArrayList arranged = Arrange(home, volumes);
#endif

    // Read before clear() empties the box, so that the same drive can be found again by its path,
    // whatever its new index.
    const QByteArray before = Bytes(NativeDrive());
    // Holds back the box's signals until Reload returns, so that emptying and filling it does not
    // look like a change of drive.
    QSignalBlocker quiet(this);
    clear();
    const QFileIconProvider icons;
    for (const QByteArray& drive : arranged) {
        const QString shown = ShownName(drive.toStdString());
        QString text = shown;
        QIcon icon = icons.icon(QFileIconProvider::Drive);
        if (drive == home) {
            text = tr("%1 (Home)").arg(shown);
            icon = icons.icon(QFileIconProvider::Folder);
        } else if (const qsizetype at = volumes.indexOf(drive);
                   at >= 0 && names[at] != shown && !names[at].isEmpty()) {
            text = QStringLiteral("%1 [%2]").arg(shown, names[at]);
        }
        addItem(icon, text, drive);
    }
    const auto kept = static_cast<int>(NativeDrives().indexOf(before));
    // If the drive is gone, the entry Qt made current while filling the empty box stays.
    if (kept >= 0) {
        setCurrentIndex(kept);
    }
    chosen_ = currentIndex();
}

void DriveList::ChooseHolding(const std::string& folder) {
    // An index of -1 leaves the box without a current entry. chosen_ is set along with it, so a
    // choice made by the program emits no Change.
    setCurrentIndex(Holding(NativeDrives(), Bytes(CleanNativePath(folder))));
    chosen_ = currentIndex();
}

void DriveList::showPopup() {
    // Comes before the list opens, so that volumes mounted or removed since the last time are
    // shown as they are now.
    Reload();
    QComboBox::showPopup();
}

}  // namespace tessmoor
