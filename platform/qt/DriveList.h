// SPDX-License-Identifier: MIT
// The drive list: where a user picks a volume from. Without drive letters
// that is the root "/", the home folder and the mounted volumes that hold
// files of the user's, ready and with a size, removable ones (under /media,
// /run/media, /mnt) before the rest. The system's own mounts (proc, sys, dev,
// run, cgroups, memory file systems, squashfs images) and second mounts of a
// volume already listed are left out.
#pragma once

#include <QByteArrayList>
#include <QComboBox>
#include <QString>
#include <QStringList>
#include <string>

namespace tessmoor {

class DriveList : public QComboBox {
    Q_OBJECT
  public:
    // Selects the entry that holds the current folder.
    explicit DriveList(QWidget* parent = nullptr);

    // The chosen entry's path, decoded for showing.
    QString Drive() const;
    // The same as the disk holds its names (see NativeName), to open it by.
    std::string NativeDrive() const;
    // The paths offered, in list order, decoded for showing.
    QStringList Drives() const;
    // The same as the disk holds their names.
    QByteArrayList NativeDrives() const;

    // The paths below are as the disk holds their names: a mount point whose
    // name is not UTF-8 is offered, and opens, as itself.

    // The entries for these volume mount points, in list order: root, home,
    // removable, the rest; duplicates and the root and home folders among the
    // volumes left out.
    static QByteArrayList Arrange(const QByteArray& home, const QByteArrayList& volumes);
    // The mount points of /proc/self/mountinfo text that a user calls drives,
    // in mount order; "/" itself is not among them (it always is a drive).
    static QByteArrayList UserVolumes(const QByteArray& mountinfo);
    // The index of the entry of `drives` that holds `folder`, the deepest one
    // when several do; -1 when none does.
    static int Holding(const QByteArrayList& drives, const QByteArray& folder);

    // Reads the volumes again, keeping the chosen entry when it is still
    // there; raises no Change.
    void Reload();
    // Chooses the entry that holds `folder` (absolute and clean), the deepest
    // one when several do; raises no Change.
    void ChooseHolding(const std::string& folder);

  signals:
    // When the user picks another drive.
    void Change();

  protected:
    // The volumes are read again each time the list opens, so that a stick
    // plugged in after start is offered.
    void showPopup() override;

  private:
    int chosen_ = -1;
};

}  // namespace tessmoor
