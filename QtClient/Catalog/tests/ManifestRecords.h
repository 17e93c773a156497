/*
 * Builds protobuf fileset messages in a few words, so that a test names just the fields it is
 * about. The chained setters each write into one message held by the builder and return the
 * builder, which then converts implicitly to a const reference to that message. Manifest and kiosk
 * records take the same dependency description and the same numbering rule: a fileset ID not given
 * is the revision divided by ten, without remainder.
 */
#pragma once

#include "QtClient/Catalog/ActionContainer.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QString>

#include <initializer_list>
#include <string>

// Manifest fileset records for tests of the worklist creation, built field by
// field; a field left unset stays absent.
namespace vttest {

struct Dependency
{
    // Version 1 is also what both record builders give a fileset, so a dependency on a revision
    // built with defaults matches it without naming a version.
    quint32 revision;
    quint32 version = 1;
    quint32 filesetId = 0; // 0: revision / 10
    // Reaches manifest records only; kioskFileset does not read it.
    bool selectedByDefault = false;
};

class ManifestRecord
{
public:
    // Fileset ID revision / 10, version 1, names "fs<revision>" and "r<revision>".
    explicit ManifestRecord(quint32 revision)
    {
        m_record.set_revision_id(revision);
        m_record.set_version(1);
        // Integer division: revisions 500 to 509 all land in fileset 50, which gives several
        // revisions of one fileset without calling filesetId().
        m_record.set_id(revision / 10);
        m_record.set_fileset_name("fs" + std::to_string(revision));
        m_record.set_fileset_revision_name("r" + std::to_string(revision));
    }
    ManifestRecord &version(quint32 v) { m_record.set_version(v); return *this; }
    ManifestRecord &filesetId(quint32 id) { m_record.set_id(id); return *this; }
    ManifestRecord &kiosk(bool on = true) { m_record.set_kiosk(on); return *this; }
    ManifestRecord &download(quint32 t) { m_record.set_download_time(t); return *this; }
    ManifestRecord &activate(quint32 t) { m_record.set_activate_time(t); return *this; }
    ManifestRecord &passive(quint32 t) { m_record.set_passive_time(t); return *this; }
    ManifestRecord &remove(quint32 t) { m_record.set_delete_time(t); return *this; }
    ManifestRecord &critical(quint32 level = 1) { m_record.set_critical_level(level); return *this; }
    ManifestRecord &rebootDeadline(quint32 t) { m_record.set_reboot_deadline_time(t); return *this; }
    // Writes both fields, so a distance of 0 is set explicitly here rather than left absent.
    ManifestRecord &association(quint32 id, quint32 distance = 0)
    {
        m_record.set_association_id(id);
        m_record.set_distance_to_target(distance);
        return *this;
    }
    ManifestRecord &timeslot(const std::string &text) { m_record.set_allowed_timeslot(text); return *this; }
    ManifestRecord &selectedByDefault(bool on = true) { m_record.set_revision_selected_by_default(on); return *this; }
    // Appends to the dependencies already there; a second call adds to the first one's list
    // instead of replacing it.
    ManifestRecord &dependsOn(std::initializer_list<Dependency> dependencies)
    {
        for (const Dependency &d : dependencies) {
            gpb_client::UserFilesetDependency *out = m_record.add_dependencies();
            out->set_fileset_revision_id(d.revision);
            out->set_version(d.version);
            out->set_fileset_id(d.filesetId ? d.filesetId : d.revision / 10);
            // Written only when true, so that a false flag leaves the field absent instead of
            // present and false.
            if (d.selectedByDefault)
                out->set_revision_selected_by_default(true);
        }
        return *this;
    }
    // Refers into the builder. With a temporary builder the reference ends with the full
    // expression, so copy the message to keep it longer.
    const gpb_client::UserManifestFileset &record() const { return m_record; }
    operator const gpb_client::UserManifestFileset &() const { return m_record; }

private:
    gpb_client::UserManifestFileset m_record;
};

// A kiosk fileset with its dependencies (revision, version, fileset ID revision / 10).
inline gpb_kiosk::KioskFileset kioskFileset(quint32 revision, std::initializer_list<Dependency> dependencies = {})
{
    gpb_kiosk::KioskFileset k;
    k.set_fileset_revision_id(revision);
    k.set_version(1);
    k.set_fileset_id(revision / 10);
    k.mutable_kiosk_info()->set_title("kiosk" + std::to_string(revision));
    for (const Dependency &d : dependencies) {
        gpb_kiosk::KioskFilesetDependency *out = k.add_dependencies();
        out->set_fileset_revision_id(d.revision);
        out->set_version(d.version);
        out->set_fileset_id(d.filesetId ? d.filesetId : d.revision / 10);
    }
    return k;
}

} // namespace vttest
