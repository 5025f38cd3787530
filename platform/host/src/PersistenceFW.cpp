// The host's persistence framework: the store, its PFW service objects, sessions, projects and models.
#include "zelhost/PersistenceFW.h"

#include <utility>

#include "zelhost/HostResults.h"
#include "zelhost/World.h"

namespace zelhost {

namespace CAE = ZEL::PersistenceFW::CAEData;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;

namespace {

// Joins name and mode into one text for the calls' enter step: name "Bridge" with mode 2 gives
// "Bridge,mode=2".
std::string specificationText(const icu::UnicodeString& name, int32_t mode) {
    return utf8(name) + ",mode=" + std::to_string(mode);
}

}  // namespace

// ---- Model ----

PersistenceModel::PersistenceModel(World& world, PersistenceProject& project, std::string name)
    : HostObject(world, "model:" + name), project_(&project), name_(std::move(name)) {
    // The service interface goes in through the IModelInterface base, so the cast decides which
    // base path a caller of ZELIServiceInterface is handed.
    addInterface<ZEL::ZELIServiceInterface>(static_cast<CAE::IModelInterface*>(this));
    addInterface<CAE::IModelInterface>(this);
    addInterface<CAE::IPersistentObjectInterface>(this);
}

// Hands back the answer stored by setCheckOpenAnswer or setCheckOpenCode and looks at nothing else
// in the model. A fault from enter comes first and hides that answer.
ZELResult_20_2 PersistenceModel::checkOpen() {
    if (auto fault = enter("checkOpen")) return *fault;
    std::lock_guard lock(mutex_);
    return checkOpenAnswer_;
}

// The owner is the project given at construction, handed out under its IPersistentObjectInterface.
// On a fault the caller's pointer stays as it was.
ZELResult_20_2 PersistenceModel::getOwner(ZELSmartPointer<CAE::IPersistentObjectInterface>& owner) {
    if (auto fault = enter("getOwner")) return *fault;
    owner = pointerTo<CAE::IPersistentObjectInterface>(project_);
    return ZELResult_20_2();
}

void PersistenceModel::setCheckOpenAnswer(const ZELResult_20_2& answer) {
    std::lock_guard lock(mutex_);
    checkOpenAnswer_ = answer;
}

// Zero stores a default result; any other code is used both as the result's code and as its last
// argument, so 5 gives (5, host table, 5). The lock is left to setCheckOpenAnswer, so don't take
// mutex_ here as well.
void PersistenceModel::setCheckOpenCode(int32_t code) {
    setCheckOpenAnswer(code == 0 ? ZELResult_20_2()
                                 : ZELResult_20_2(code, MessageTables::kHostMsgTable, code));
}

std::vector<CAE::ModelSpecification> PersistenceModel::openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

// Called by the project's openModel once the model is found, so failed look-ups leave no trace
// here.
void PersistenceModel::noteOpening(const CAE::ModelSpecification& specification) {
    std::lock_guard lock(mutex_);
    openings_.push_back(specification);
}

ZELSmartPointer<CAE::IModelInterface> PersistenceModel::pointer() {
    return pointerTo<CAE::IModelInterface>(this);
}

ZELSmartPointer<CAE::IPersistentObjectInterface> PersistenceModel::asPersistentObject() {
    return pointerTo<CAE::IPersistentObjectInterface>(this);
}

// ---- Project ----

PersistenceProject::PersistenceProject(World& world, std::string name, std::string host, std::string path)
    : HostObject(world, "project:" + name),
      name_(std::move(name)),
      host_(std::move(host)),
      path_(std::move(path)) {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<CAE::IProjectInterface*>(this));
    addInterface<CAE::IProjectInterface>(this);
    addInterface<CAE::IPersistentObjectInterface>(this);
}

// Finds the model by its UTF-8 name. The mode is noted but not checked, and the model's checkOpen
// answer isn't consulted, so a model set to fail checkOpen still opens. On every failure the
// caller's pointer is left unchanged.
ZELResult_20_2 PersistenceProject::openModel(const CAE::ModelSpecification& specification,
                                             ZELSmartPointer<CAE::IModelInterface>& model) {
    if (auto fault = enter("openModel", [&] {
            return std::string(specificationText(specification.name, specification.mode));
        }))
        return *fault;
    const std::string wanted = utf8(specification.name);
    // The out parameter hides the method of the same name, hence this->.
    PersistenceModel* found = this->model(wanted);
    if (found == nullptr) return hostResult(HostCode::kUnknownModel, {name_, wanted});
    found->noteOpening(specification);
    model = found->pointer();
    return ZELResult_20_2();
}

ZELResult_20_2 PersistenceProject::getOwner(ZELSmartPointer<CAE::IPersistentObjectInterface>& owner) {
    if (auto fault = enter("getOwner")) return *fault;
    // A project is the top of the ownership chain: the answer is an ok result with an empty
    // pointer, not an error.
    owner.reset();
    return ZELResult_20_2();
}

PersistenceModel& PersistenceProject::addModel(const std::string& name) {
    // Made under the lock, so that two callers cannot make two models of one name.
    std::lock_guard lock(mutex_);
    // The search is written out because model() takes mutex_ too, and it is already held here.
    for (PersistenceModel* model : models_)
        if (model->name() == name) return *model;
    auto* model = new PersistenceModel(world(), *this, name);
    // The world gets the new model before it joins models_, which holds bare pointers and deletes
    // nothing.
    world().keep(*model);
    models_.push_back(model);
    return *model;
}

PersistenceModel* PersistenceProject::model(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (PersistenceModel* model : models_)
        if (model->name() == name) return model;
    return nullptr;
}

std::vector<PersistenceModel*> PersistenceProject::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

void PersistenceProject::setNotOpenable(bool notOpenable) {
    std::lock_guard lock(mutex_);
    notOpenable_ = notOpenable;
}

bool PersistenceProject::isNotOpenable() const {
    std::lock_guard lock(mutex_);
    return notOpenable_;
}

// Includes openings that were then refused because the project is not openable, since openProject
// notes them before that check.
std::vector<CAE::ProjectSpecification> PersistenceProject::openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

void PersistenceProject::noteOpening(const CAE::ProjectSpecification& specification) {
    std::lock_guard lock(mutex_);
    openings_.push_back(specification);
}

ZELSmartPointer<CAE::IProjectInterface> PersistenceProject::pointer() {
    return pointerTo<CAE::IProjectInterface>(this);
}

// ---- Session ----

PersistenceSession::PersistenceSession(World& world, std::shared_ptr<Persistence> store, int32_t number,
                                       int32_t kernelId)
    : HostObject(world, "session:" + std::to_string(number)),
      store_(std::move(store)),
      number_(number),
      kernelId_(kernelId) {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<CAE::IPersistenceSessionInterface*>(this));
    addInterface<CAE::IPersistenceSessionInterface>(this);
}

// An attempt is noted in two places at different depths. With a closed session neither list grows;
// with an unknown name only the session's does; with a project marked not openable both do, though
// the call fails. The caller's pointer is set only on success.
ZELResult_20_2 PersistenceSession::openProject(const CAE::ProjectSpecification& specification,
                                               ZELSmartPointer<CAE::IProjectInterface>& project) {
    if (auto fault = enter("openProject", [&] {
            return std::string(specificationText(specification.name, specification.mode));
        }))
        return *fault;
    {
        // The block ends the lock before the store and the project take their own, so no session
        // lock is held during the look-up.
        std::lock_guard lock(mutex_);
        if (closed_) return hostResult(HostCode::kSessionClosed);
        projectOpenings_.push_back(specification);
    }
    const std::string wanted = utf8(specification.name);
    PersistenceProject* found = store_->project(wanted);
    if (found == nullptr) return hostResult(HostCode::kUnknownProject, {wanted});
    found->noteOpening(specification);
    if (found->isNotOpenable()) return hostResult(HostCode::kProjectNotOpenable, {wanted});
    project = found->pointer();
    return ZELResult_20_2();
}

// Transactions nest as a plain count: two begins in a row leave open at 2, and each needs its own
// end.
ZELResult_20_2 PersistenceSession::beginTransaction() {
    if (auto fault = enter("beginTransaction")) return *fault;
    std::lock_guard lock(mutex_);
    if (closed_) return hostResult(HostCode::kSessionClosed);
    ++transactions_.begun;
    ++transactions_.open;
    return ZELResult_20_2();
}

ZELResult_20_2 PersistenceSession::endTransaction() {
    if (auto fault = enter("endTransaction")) return *fault;
    std::lock_guard lock(mutex_);
    if (closed_) return hostResult(HostCode::kSessionClosed);
    // Keeps open from going below zero and begun equal to ended plus open. Begin, end, end leaves
    // begun 1, ended 1, open 0 and unmatchedEnds 1.
    if (transactions_.open == 0) {
        ++transactions_.unmatchedEnds;
        return hostResult(HostCode::kNoOpenTransaction);
    }
    ++transactions_.ended;
    --transactions_.open;
    return ZELResult_20_2();
}

ZELResult_20_2 PersistenceSession::close(bool flag) {
    if (auto fault = enter("close", [&] { return std::string(flag ? "true" : "false"); })) return *fault;
    std::lock_guard lock(mutex_);
    // Noted before the closed check, so repeated calls show up: close(true) then close(false)
    // records both flags, and the second answers kSessionClosed. The flag has no other effect, and
    // transactions still open stay counted as open.
    closeCalls_.push_back(flag);
    if (closed_) return hostResult(HostCode::kSessionClosed);
    closed_ = true;
    return ZELResult_20_2();
}

TransactionCounts PersistenceSession::transactions() const {
    std::lock_guard lock(mutex_);
    return transactions_;
}

bool PersistenceSession::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<bool> PersistenceSession::closeCalls() const {
    std::lock_guard lock(mutex_);
    return closeCalls_;
}

std::vector<CAE::ProjectSpecification> PersistenceSession::projectOpenings() const {
    std::lock_guard lock(mutex_);
    return projectOpenings_;
}

// ---- PFW ----

PFW::PFW(World& world, std::shared_ptr<Persistence> store, int32_t kernelId, std::string journalName)
    : HostObject(world, std::move(journalName)), store_(std::move(store)), kernelId_(kernelId) {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<CAE::IPFWInterface*>(this));
    addInterface<CAE::IPFWInterface>(this);
}

// The session is made and numbered by the store, which lists the sessions of all its PFW objects;
// sessions_ here holds just those made through this one.
ZELResult_20_2 PFW::createSession(ZELSmartPointer<CAE::IPersistenceSessionInterface>& session) {
    if (auto fault = enter("createSession")) return *fault;
    PersistenceSession& created = store_->newSession(kernelId_);
    {
        std::lock_guard lock(mutex_);
        sessions_.push_back(&created);
    }
    session = pointerTo<CAE::IPersistenceSessionInterface>(&created);
    return ZELResult_20_2();
}

// Answers the newest session of this PFW that isn't closed: with 1, 2 and 3 made and 3 closed, it
// is 2. If none is open the result is still ok and the pointer is empty, so callers must test the
// pointer.
ZELResult_20_2 PFW::getSession(ZELSmartPointer<CAE::IPersistenceSessionInterface>& session) {
    if (auto fault = enter("getSession")) return *fault;
    PersistenceSession* open = nullptr;
    {
        std::lock_guard lock(mutex_);
        // isClosed takes the session's lock while this PFW's is held; code holding a session's
        // lock must not call back into the PFW.
        for (auto it = sessions_.rbegin(); it != sessions_.rend() && open == nullptr; ++it)
            if (!(*it)->isClosed()) open = *it;
    }
    if (open != nullptr)
        session = pointerTo<CAE::IPersistenceSessionInterface>(open);
    else
        session.reset();
    return ZELResult_20_2();
}

std::vector<PersistenceSession*> PFW::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

// ---- The store ----

Persistence::Persistence(World& world) : world_(world) {}

// The name is the key. Adding a known name returns the existing project and ignores the host and
// path passed in.
PersistenceProject& Persistence::addProject(const std::string& name, const std::string& host,
                                            const std::string& path) {
    std::lock_guard lock(mutex_);
    for (PersistenceProject* project : projects_)
        if (project->name() == name) return *project;
    auto* created = new PersistenceProject(world_, name, host, path);
    world_.keep(*created);
    projects_.push_back(created);
    return *created;
}

PersistenceProject* Persistence::project(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (PersistenceProject* project : projects_)
        if (project->name() == name) return project;
    return nullptr;
}

// With one model name in several projects, the project added first wins. The loop walks a copy of
// the list, so the store's lock is free while each project takes its own.
PersistenceModel* Persistence::model(const std::string& name) const {
    for (PersistenceProject* project : projects())
        if (PersistenceModel* found = project->model(name)) return found;
    return nullptr;
}

PersistenceModel* Persistence::model(const std::string& projectName, const std::string& modelName) const {
    PersistenceProject* owner = project(projectName);
    return owner == nullptr ? nullptr : owner->model(modelName);
}

std::vector<PersistenceProject*> Persistence::projects() const {
    std::lock_guard lock(mutex_);
    return projects_;
}

PFW& Persistence::pfw() { return pfwFor(world_.kernel().getKernelId()); }

// One PFW per kernel id, made on first request and reused afterwards. The world's own kernel gets
// the journal name "pfw"; another, say id 7, gets "pfw:k7".
PFW& Persistence::pfwFor(int32_t kernelId) {
    std::lock_guard lock(mutex_);
    auto found = pfws_.find(kernelId);
    if (found != pfws_.end()) return *found->second;
    const bool client = kernelId == world_.kernel().getKernelId();
    // shared_from_this needs the store to be held by a shared_ptr already; otherwise it throws.
    // Each PFW and session then shares ownership of the store.
    auto* created =
        new PFW(world_, shared_from_this(), kernelId, client ? "pfw" : "pfw:k" + std::to_string(kernelId));
    world_.keep(*created);
    pfws_.emplace(kernelId, created);
    return *created;
}

PersistenceSession& Persistence::newSession(int32_t kernelId) {
    std::lock_guard lock(mutex_);
    // Numbers run 1, 2, 3 across all kernels. They rest on sessions_ never shrinking and on the
    // size being read under the same lock as the push_back; removing entries would repeat numbers.
    const auto number = static_cast<int32_t>(sessions_.size()) + 1;
    auto* created = new PersistenceSession(world_, shared_from_this(), number, kernelId);
    world_.keep(*created);
    sessions_.push_back(created);
    return *created;
}

std::vector<PersistenceSession*> Persistence::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

// The newest session of any kernel, closed or not, unlike PFW::getSession.
PersistenceSession* Persistence::lastSession() const {
    std::lock_guard lock(mutex_);
    return sessions_.empty() ? nullptr : sessions_.back();
}

// Sums over all sessions, closed ones included: 2 begun with 1 ended, plus 1 begun and 1 ended,
// gives begun 3, ended 2, open 1. Each session is read under its own lock, one after the other.
TransactionCounts Persistence::transactions() const {
    TransactionCounts total;
    for (const PersistenceSession* session : sessions()) {
        const TransactionCounts counts = session->transactions();
        total.begun += counts.begun;
        total.ended += counts.ended;
        total.open += counts.open;
        total.unmatchedEnds += counts.unmatchedEnds;
    }
    return total;
}

}  // namespace zelhost
