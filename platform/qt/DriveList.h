// The drive list: where a user picks a volume from. Without drive letters
// that is the root "/", the home folder and the mounted volumes that hold
// files of the user's, ready and with a size, removable ones (under /media,
// /run/media, /mnt) before the rest. The system's own mounts (proc, sys, dev,
// run, cgroups, memory file systems, squashfs images) and second mounts of a
// volume already listed are left out.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace tessmoor {

class DriveList : public QComboBox {
    Q_OBJECT
  public:
    // Selects the entry that holds the current folder.
    explicit DriveList(QWidget* parent = nullptr);

    // The chosen entry's path.
    QString Drive() const;
    // The paths offered, in list order.
    QStringList Drives() const;

    // The entries for these volume mount points, in list order: root, home,
    // removable, the rest; duplicates and the root and home folders among the
    // volumes left out.
    static QStringList Arrange(const QString& home, const QStringList& volumes);
    // The mount points of /proc/self/mountinfo text that a user calls drives,
    // in mount order; "/" itself is not among them (it always is a drive).
    static QStringList UserVolumes(const QByteArray& mountinfo);
    // The index of the entry of `drives` that holds `folder`, the deepest one
    // when several do; -1 when none does.
    static int Holding(const QStringList& drives, const QString& folder);

    // Reads the volumes again, keeping the chosen entry when it is still
    // there; raises no Change.
    void Reload();
    // Chooses the entry that holds `folder` (absolute and clean), the deepest
    // one when several do; raises no Change.
    void ChooseHolding(const QString& folder);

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
