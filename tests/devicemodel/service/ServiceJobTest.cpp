// The properties that every service job keeps (IServiceJobImpl), seen through IServiceJob.
#include "devicemodel/service/IServiceJob.h"

#include "foundation/utils/IDisposableImpl.h"
#include "platform/regseed.h"
#include "tests/support/BinaryFiles.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>

using namespace QVDeviceModel;

namespace {

// The smallest concrete job: the life cycle does nothing.
class CTestJob : public IServiceJobImpl, public IDisposableImpl {
public:
    // m_destroyed may be null; the destructor writes through it only when one was given, which
    // lets a test see the moment the job is deleted.
    CTestJob(LONG type, const WCHAR* name, bool* destroyed) : IServiceJobImpl(type, name), m_destroyed(destroyed) {}
    ~CTestJob() override {
        if (m_destroyed) *m_destroyed = true;
    }
    QV_IMPLEMENT_IDISPOSABLE
    HRESULT Initialize(IXmlDocumentFactory*, IXmlDocumentCache*, QVIOStack::IHTTPClient*) override { return S_OK; }
    HRESULT Start(QVUtils::IProgress*) override { return S_OK; }
    HRESULT Terminate() override { return S_OK; }

private:
    bool* m_destroyed;
};

// The progress sink's OnProgress returns true for every report, so a later Report shows the object
// can still be used.
class CNullProgress : public QVUtils::CProgress {
    bool OnProgress(double, DWORD, plat::FormatArgs) override { return true; }
};

TEST(ServiceJobTest, ConstructedPropertiesUntilSetOtherwise) {
    bool destroyed = false;
    IServiceJob* job = new CTestJob(1, u"BRIX_ScanJob", &destroyed);
    // This reference is the one the Dispose below gives back; that Dispose is expected to return 0
    // and run the destructor.
    job->AddRef();
    EXPECT_EQ(std::u16string(job->get_Name()), u"BRIX_ScanJob");
    EXPECT_EQ(job->get_Type(), 1);
    EXPECT_EQ(job->get_ProgressCallback(), nullptr);
    // A new job starts with S_OK as its result and no callback.
    EXPECT_EQ(job->get_JobResult(), S_OK);

    CNullProgress progress;
    job->set_Name(u"Other");
    job->set_Type(7);
    job->set_ProgressCallback(&progress);
    job->set_JobResult(static_cast<HRESULT>(0x83E8EBFC));
    EXPECT_EQ(std::u16string(job->get_Name()), u"Other");
    EXPECT_EQ(job->get_Type(), 7);
    EXPECT_EQ(job->get_ProgressCallback(), &progress);
    EXPECT_EQ(job->get_JobResult(), static_cast<HRESULT>(0x83E8EBFC));

    // Empty and null: an empty name, no callback.
    job->set_Name(u"");
    EXPECT_EQ(std::u16string(job->get_Name()), u"");
    // A null name is expected to read back as an empty string, not as a null pointer, since it is
    // wrapped in a std::u16string.
    job->set_Name(nullptr);
    EXPECT_EQ(std::u16string(job->get_Name()), u"");
    job->set_ProgressCallback(nullptr);
    EXPECT_EQ(job->get_ProgressCallback(), nullptr);

    // The callback is only stored: releasing the job leaves it alone.
    job->set_ProgressCallback(&progress);
    // Releasing the last reference deletes the job, and the destructor sets destroyed.
    EXPECT_EQ(job->Dispose(), 0u);
    EXPECT_TRUE(destroyed);
    // The test owns the progress object, and it still works after the job is gone because the job
    // only held its address.
    EXPECT_TRUE(progress.Report(50.0, 0));
}

TEST(ServiceJobTest, NullNameAtConstruction) {
    CTestJob job(3, nullptr, nullptr);
    // The job lives on the stack, so automatic deletion on the last release is turned off.
    job.SetNoAutoDelete(true);
    EXPECT_EQ(std::u16string(job.get_Name()), u"");
    EXPECT_EQ(job.get_Type(), 3);
}

TEST(ServiceJobTest, AccessorsWriteTheirScopes) {
    qvtest::ScopedRoot root;
    CreateDirectoryW(u"C:\\logs", nullptr);
    // Logging is pointed at a file under C:\logs with a category mask before any job exists, so
    // the accessors below write to that file.
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
        "\"LogFileName\"=\"C:\\\\logs\\\\job.log\"\n\"LogCategories\"=dword:00000c00\n");
    ASSERT_FALSE(error) << error.message;
    {
        // The log is read only after this block closes and the job has been destroyed.
        CTestJob job(1, u"BRIX_ScanJob", nullptr);
        job.SetNoAutoDelete(true);
        job.set_JobResult(E_FAIL);
        EXPECT_EQ(job.get_JobResult(), E_FAIL);
    }
    std::string log = qvtest::ReadLogText(u"C:\\logs\\job.log");
    // The setter is expected to log its "(->)" line and the getter its "(<-)" line.
    EXPECT_NE(log.find("(->) IServiceJobImpl::set_JobResult"), std::string::npos) << log;
    EXPECT_NE(log.find("(<-) IServiceJobImpl::get_JobResult"), std::string::npos) << log;
}

}  // namespace
