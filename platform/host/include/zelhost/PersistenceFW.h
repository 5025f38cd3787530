// The host's persistence framework "ZEL.PersistenceFW.CAEData.PFW": sessions, projects and models opened by
// specification, transactions, with what was opened, begun, ended and left open visible to tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zel/host/Persistence.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class Persistence;
class PersistenceProject;

// Transactions of a session, or summed over sessions.
struct TransactionCounts {
    int64_t begun = 0;
    int64_t ended = 0;
    // Begun and not ended; a session closed with open transactions leaves them here.
    int64_t open = 0;
    // endTransaction calls that found no open transaction.
    int64_t unmatchedEnds = 0;
};

// A model of a project. The object model's model objects stand for it (their persistent object is this).
class PersistenceModel final : public HostObject<ZEL::PersistenceFW::CAEData::IModelInterface,
                                                 ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> {
public:
    PersistenceModel(World& world, PersistenceProject& project, std::string name);

    // Success, or what setCheckOpenAnswer gave (15003 lets a run go on, anything else stops it).
    ZEL::ZELResult_20_2 checkOpen() override;
    // The model's owner: its project.
    ZEL::ZELResult_20_2 getOwner(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface>& owner) override;

    const std::string& name() const { return name_; }
    PersistenceProject& project() const { return *project_; }
    void setCheckOpenAnswer(const ZEL::ZELResult_20_2& answer);
    // A result of that code (code and message number alike) in the host's table; 0 answers success.
    void setCheckOpenCode(int32_t code);
    // The model specifications it was opened with, in order (mode and block as passed).
    std::vector<ZEL::PersistenceFW::CAEData::ModelSpecification> openings() const;

    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IModelInterface> pointer();
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> asPersistentObject();

private:
    friend class PersistenceProject;
    ~PersistenceModel() override = default;
    void noteOpening(const ZEL::PersistenceFW::CAEData::ModelSpecification& specification);

    PersistenceProject* project_;
    std::string name_;
    mutable std::mutex mutex_;
    ZEL::ZELResult_20_2 checkOpenAnswer_;
    std::vector<ZEL::PersistenceFW::CAEData::ModelSpecification> openings_;
};

class PersistenceProject final : public HostObject<ZEL::PersistenceFW::CAEData::IProjectInterface,
                                                   ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> {
public:
    PersistenceProject(World& world, std::string name, std::string host, std::string path);

    // The project's model named by the model specification; another name fails and leaves model as it was.
    ZEL::ZELResult_20_2 openModel(
        const ZEL::PersistenceFW::CAEData::ModelSpecification& specification,
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IModelInterface>& model) override;
    // A project has no owner: success and an empty owner.
    ZEL::ZELResult_20_2 getOwner(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface>& owner) override;

    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    const std::string& path() const { return path_; }
    // The model of that name, made when it does not exist yet.
    PersistenceModel& addModel(const std::string& name);
    PersistenceModel* model(const std::string& name) const;
    std::vector<PersistenceModel*> models() const;
    // A project that cannot be opened at all: openProject answers code 2147483647.
    void setNotOpenable(bool notOpenable);
    bool isNotOpenable() const;
    // The project specifications that sessions opened the project with, in order (mode as passed).
    std::vector<ZEL::PersistenceFW::CAEData::ProjectSpecification> openings() const;

    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IProjectInterface> pointer();

private:
    friend class PersistenceSession;
    ~PersistenceProject() override = default;
    void noteOpening(const ZEL::PersistenceFW::CAEData::ProjectSpecification& specification);

    std::string name_;
    std::string host_;
    std::string path_;
    mutable std::mutex mutex_;
    std::vector<PersistenceModel*> models_;  // kept by the world
    bool notOpenable_ = false;
    std::vector<ZEL::PersistenceFW::CAEData::ProjectSpecification> openings_;
};

class PersistenceSession final
    : public HostObject<ZEL::PersistenceFW::CAEData::IPersistenceSessionInterface> {
public:
    PersistenceSession(World& world, std::shared_ptr<Persistence> store, int32_t number, int32_t kernelId);

    // The project named by the project specification; an unknown one fails (9010), one made not openable
    // answers code 2147483647; project is left as it was on failure.
    ZEL::ZELResult_20_2 openProject(
        const ZEL::PersistenceFW::CAEData::ProjectSpecification& specification,
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IProjectInterface>& project) override;
    ZEL::ZELResult_20_2 beginTransaction() override;
    // Fails (9013) when no transaction is open; counted as an unmatched end.
    ZEL::ZELResult_20_2 endTransaction() override;
    // Open transactions stay counted as open. Later calls on the session fail (9012).
    ZEL::ZELResult_20_2 close(bool flag) override;

    int32_t number() const { return number_; }
    int32_t kernelId() const { return kernelId_; }
    TransactionCounts transactions() const;
    bool isClosed() const;
    // The flags of every close call, in order.
    std::vector<bool> closeCalls() const;
    std::vector<ZEL::PersistenceFW::CAEData::ProjectSpecification> projectOpenings() const;

private:
    ~PersistenceSession() override = default;

    std::shared_ptr<Persistence> store_;
    int32_t number_;
    int32_t kernelId_;
    mutable std::mutex mutex_;
    TransactionCounts transactions_;
    bool closed_ = false;
    std::vector<bool> closeCalls_;
    std::vector<ZEL::PersistenceFW::CAEData::ProjectSpecification> projectOpenings_;
};

// The service object of one kernel: sessions it creates belong to that kernel's process.
class PFW final : public HostObject<ZEL::PersistenceFW::CAEData::IPFWInterface> {
public:
    PFW(World& world, std::shared_ptr<Persistence> store, int32_t kernelId, std::string journalName);

    ZEL::ZELResult_20_2 createSession(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistenceSessionInterface>& session) override;
    // The last session made here that is not closed; empty (and success) when there is none.
    ZEL::ZELResult_20_2 getSession(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistenceSessionInterface>& session) override;

    int32_t kernelId() const { return kernelId_; }
    std::vector<PersistenceSession*> sessions() const;

private:
    ~PFW() override = default;

    std::shared_ptr<Persistence> store_;
    int32_t kernelId_;
    mutable std::mutex mutex_;
    std::vector<PersistenceSession*> sessions_;  // kept by the world
};

// The persistent store of a world: projects with their models, and the sessions of every kernel's PFW.
// Shared by the PFW and session objects; the objects themselves are kept by the world.
class Persistence : public std::enable_shared_from_this<Persistence> {
public:
    explicit Persistence(World& world);
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    // The project of that name, made when it does not exist yet (host and path are those of the first call).
    PersistenceProject& addProject(const std::string& name, const std::string& host = {},
                                   const std::string& path = {});
    PersistenceProject* project(const std::string& name) const;
    // The first model of that name over all projects, or null.
    PersistenceModel* model(const std::string& name) const;
    PersistenceModel* model(const std::string& projectName, const std::string& modelName) const;
    std::vector<PersistenceProject*> projects() const;

    // The PFW service object of a kernel, made on first use; pfw() is the world kernel's.
    PFW& pfw();
    PFW& pfwFor(int32_t kernelId);

    // Every session of every kernel, in creation order.
    std::vector<PersistenceSession*> sessions() const;
    PersistenceSession* lastSession() const;
    // Summed over all sessions.
    TransactionCounts transactions() const;

private:
    friend class PFW;
    PersistenceSession& newSession(int32_t kernelId);

    World& world_;
    mutable std::mutex mutex_;
    std::vector<PersistenceProject*> projects_;
    std::map<int32_t, PFW*> pfws_;
    std::vector<PersistenceSession*> sessions_;
};

}  // namespace zelhost
