// The one implementation of the image document: its state, the named mutex of
// its folder and the lock over it, the owner that removes a temporary folder,
// the folder entries (records, attach steps, folder preparation and copies)
// and the auxiliary objects.
//
// Entry files are written whole or not at all: each is written under a
// temporary name in the folder and renamed over the entry, so a crash leaves
// the old entry or the new one, and a page mapped from the old file stays
// valid. The parameters entry is what makes a folder a document: whole-folder
// writers write it last, and a new document for a folder that holds one is
// built beside it and exchanged with it in one step (CFolderBuild).
//
// Every process and every document object that binds one folder (by any
// spelling of its path) shares one named mutex; every operation of an open
// document holds it, and those that rewrite the parameters first take up
// what other objects stored meanwhile and add only their own changes. An
// object whose folder came to hold another document refuses to read or write
// its entries (CFolderIdentity).
#pragma once

#include "image/document/DocumentParams.h"
#include "image/document/ImageDocument.h"
#include "image/metadata/PropertySet.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"

#include "core/drennix/runtime/Mutex.h"

#include "framework/Containers.h"
#include "framework/File.h"
#include "framework/Rational.h"

#include <functional>
#include <map>
#include <optional>

namespace Twk {
class CArchive;
class CBaseFile;
class CFile;
}

namespace ImageLegacy {
class CExifInfo;
class CScannerInfo;
}

namespace Image {

class CImageWithModifiedInfo;
class IImageInfo;
class IMetadata;
class IRegion;
struct CLegacyDocumentRecords;
struct CTiffExifData;
struct CTiffScannerData;

// The 40 upper-case hexadecimal digits of the SHA-1 of the folder's canonical
// path, taken over its UTF-16 units in little-endian order. An empty path is
// an internal error.
Twk::CUnicodeString CalculateDocumentFolderKey( const Twk::CUnicodeString& folderPath );

// The given name, or (for an empty name, generated set) a new folder path in
// the framework's temporary root, named by a GUID with the extension "tmp".
// The result is never relative.
Twk::CUnicodeString MakeTemporaryPath( const Twk::CUnicodeString& name, bool& generated );

// Holds a document folder's named mutex from construction to destruction: an
// unbounded wait, a mutex whose owner died holding it counts as taken. The
// calling thread may hold it more than once.
class CDocumentFolderLock {
public:
	// The mutex must be open (internal error); a failed wait raises the
	// memory exception for ERROR_NOT_ENOUGH_MEMORY, else the last-error check.
	explicit CDocumentFolderLock( const Drennix::CMutex& mutex );
	// A failing release is reported to the trace.
	~CDocumentFolderLock();
	CDocumentFolderLock( const CDocumentFolderLock& ) = delete;
	CDocumentFolderLock& operator=( const CDocumentFolderLock& ) = delete;

	// Releases now; a failing release raises as a failed wait does.
	void Release();
	// Whether the last owner ended while holding the mutex.
	bool WasAbandoned() const { return abandoned; }

private:
	Win::HANDLE handle;
	bool held = false;
	bool abandoned = false;
};

// Two folders' locks, taken in ascending key order so that two documents
// working on each other's folders cannot wait on each other; an empty target
// path takes the source's lock only. The source and the target must not be
// one folder, however spelt.
class CFolderPairLock {
public:
	CFolderPairLock( const Drennix::CMutex& sourceMutex, const Twk::CUnicodeString& sourcePath, const Twk::CUnicodeString& targetPath );
	CFolderPairLock( const CFolderPairLock& ) = delete;
	CFolderPairLock& operator=( const CFolderPairLock& ) = delete;

	// Releases the later lock, then the earlier.
	void Release();

private:
	// Declared first: it outlives the locks on it.
	Drennix::CMutex targetMutex;
	std::optional<CDocumentFolderLock> first;
	std::optional<CDocumentFolderLock> second;
};

// The work's answer, run under a document folder's lock.
template<class TWork>
auto UnderFolderLock( const Drennix::CMutex& mutex, TWork&& work )
{
	CDocumentFolderLock lock( mutex );
	auto result = work();
	lock.Release();
	return result;
}

// The folder an open document reads and writes, held open while the document
// lives so that its device and inode number name no other folder: once
// another writer has put a new document in its place (the folders exchanged)
// or removed it, the path no longer names it.
class CFolderIdentity {
public:
	CFolderIdentity() = default;
	~CFolderIdentity();
	CFolderIdentity( const CFolderIdentity& ) = delete;
	CFolderIdentity& operator=( const CFolderIdentity& ) = delete;

	// Takes the folder that the path names now (links followed); a folder
	// that does not open is the file error.
	void Take( const Twk::CUnicodeString& path );
	bool IsTaken() const { return descriptor >= 0; }
	// Whether the path still names the folder taken.
	bool IsAt( const Twk::CUnicodeString& path ) const;

private:
	int descriptor = -1;
	uint64_t device = 0;
	uint64_t inode = 0;
};

// A new document for a folder that may hold one, made whole before it shows:
// in the folder itself when it holds no document (prepared first), else in a
// new sibling folder on the same file system, which Complete exchanges with
// the folder in one step; the old document then goes, and what the host kept
// in the folder beside it moves into the new one. Until then, and when the
// build is dropped uncompleted, the folder holds its old document. The
// caller holds the folder's lock; leftovers of builds whose process died are
// taken care of first (RemoveLeftoverBuilds).
class CFolderBuild {
public:
	explicit CFolderBuild( const Twk::CUnicodeString& folderPath );
	// Not completed: the sibling goes.
	~CFolderBuild();
	CFolderBuild( const CFolderBuild& ) = delete;
	CFolderBuild& operator=( const CFolderBuild& ) = delete;

	// Where the new document's entries go.
	const Twk::CUnicodeString& Path() const { return buildPath; }
	void Complete();

private:
	Twk::CUnicodeString folderPath;
	Twk::CUnicodeString buildPath;
	bool beside = false;
	bool exchanged = false;
	bool completed = false;
};

// The sibling folder where a new document of the folder is built:
// ".<name>.<process id>.<GUID>.saving" beside it.
Twk::CUnicodeString MakeSaveSiblingPath( const Twk::CUnicodeString& folderPath );

// The two folders exchanged in one step (renameat2 with RENAME_EXCHANGE);
// a missing target is taken by renaming. Failures raise the file error.
void ExchangeFolders( const Twk::CUnicodeString& source, const Twk::CUnicodeString& target );

// Whether a name in a document folder is none of the document's: not an
// entry, an auxiliary file or one of the library's temporary files.
bool IsForeignFileName( const Twk::CUnicodeString& name );

// Takes care of the sibling builds of the folder left by processes that no
// longer run (the caller holds the folder's lock): what the host kept in
// the folder and is found only there moves back into it, the rest goes.
// Nothing is raised; folders in the temporary root are left to its sweep.
void RemoveLeftoverBuilds( const Twk::CUnicodeString& folderPath ) noexcept;

// The owner of a temporary document folder, which goes when the last
// reference does. A folder the library generated (inside the framework's
// temporary root) is removed whole; any other folder loses only its entry
// files, its auxiliary files and the library's temporary files, and goes
// only when it is then empty. No symbolic link is followed. Failures are
// reported to the trace, never raised.
class CImageDocumentFolder : public Twk::IObject {
public:
	// An empty path is an internal error.
	explicit CImageDocumentFolder( const Twk::CUnicodeString& folderPath );
	~CImageDocumentFolder() override;

	const Twk::CUnicodeString& FolderPath() const { return folderPath; }
	bool IsGenerated() const { return generated; }
	// The folder is left as it is when the owner goes.
	void Keep() { kept = true; }

private:
	const Twk::CUnicodeString folderPath;
	const bool generated;
	bool kept = false;
};

// An entry file written whole or not at all: a new temporary file in the
// entry's folder (made exclusively, no link followed) that Commit closes,
// syncs to disk with flush, and renames over the entry (syncing the folder
// with flush). Dropped uncommitted, the temporary file goes. Mappings of the
// file made before the rename stay valid; so do those of the old entry.
class CEntryFileWriter {
public:
	explicit CEntryFileWriter( const Twk::CUnicodeString& path );
	~CEntryFileWriter();
	CEntryFileWriter( const CEntryFileWriter& ) = delete;
	CEntryFileWriter& operator=( const CEntryFileWriter& ) = delete;

	Twk::CFile& File() { return file; }
	const Twk::CUnicodeString& Path() const { return path; }
	void Commit( bool flush );

private:
	const Twk::CUnicodeString path;
	const Twk::CUnicodeString temporaryPath;
	Twk::CFile file;
	bool committed = false;

	void Discard() noexcept;
};

class IAlgorithm;
class ICreateDocumentMode;
class CTransferFolder;

// The document is its own property set: each operation of that face runs
// under the folder lock over the stored properties.
class CImageDocumentImpl : public IImageDocument, public IPropertySet {
public:
	// Not bound, not open: new empty records and a property set made by name.
	CImageDocumentImpl();
	// Saves the changed entries of an open document in a given folder; a
	// temporary document gives its folder up. Never raises.
	~CImageDocumentImpl() override;

	// IImageDocument
	Twk::CPtr<IPropertySet> GetPropertySet() override;
	Twk::CPtr<const IPropertySet> GetPropertySet() const override;
	Twk::CPtr<IImage> GetBlackWhiteImage() override;
	Twk::CPtr<IImage> GetGrayImage() override;
	Twk::CPtr<IImage> GetColorImage() override;
	Twk::CPtr<IImage> GetPreviewImage() override;
	Twk::CUnicodeString GetFolderPath() const override;
	// Under the lock: the cached object, else the stored one read from its
	// file (its class and size checked), else null.
	Twk::CPtr<IAuxiliaryData> GetAuxObject( const Twk::CUnicodeString& name ) override;
	void GetAuxObjectNames( Twk::CArray<Twk::CUnicodeString>& names ) const override;
	// Under the lock when open: the new object's size is checked against
	// the stored page first (an object that does not fit is an internal
	// error and changes nothing); a new object's file is written, then one
	// parameters write records it in place of the old object, whose file
	// goes last. A closed document only caches.
	void SetAuxObject( const Twk::CUnicodeString& name, IAuxiliaryData* object ) override;
	bool IsPhoto() const override;
	bool IsPDFWithTextLayer() const override;
	bool IsLargePage() const override;
	bool IsResolutionChanged() const override;
	bool IsStretchedTwice() const override;
	Twk::CPtr<ISkewAngles> GetSkewAngles() const override;
	bool IsIdentityDocument() const override;
	bool IsRawPage() const override;
	void CloneToFolder( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folder, int flags ) override;
	void CreateWithImages( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folder, IImage* colorImage,
		IImage* blackWhiteImage ) override;
	void Commit() override;
	void GetCoordinatesConverter( Twk::CPtr<ICoordinatesConverter>& converter, int fromLevel, int toLevel ) override;
	void GetImageSize( Twk::CSize& size, int level ) override;
	int GetResolution() const override;
	Twk::CPtr<IRegion> GetPageRegion() override;

	// The class's own operations after the interface's: the preprocessing
	// algorithm was applied at creation.
	virtual bool IsPreprocessed() const;
	// Reads the converters entry of the folder into a record that goes at
	// once: a missing or damaged entry raises its error.
	virtual void ReadCoordinateConverters( const Twk::CUnicodeString& folderPath );

	// Older document forms (LegacyDocuments.h). The four storage switches
	// become parameter bits 2, 3, 4 and 15.

	// A file converted into a new document in the named folder (empty: a
	// temporary one): an old single-file document, else a document TIFF.
	// Open-flag bits 27, 29, 26 and 19 are the storage switches. False for
	// any other file.
	bool OpenLegacyFile( const Twk::CUnicodeString& filePath, const Twk::CUnicodeString& folderName, uint32_t flags );
	// The conversions, on a bound document with fresh records under its
	// lock; false (nothing written) when the file is not of the form.
	bool OpenTiffDocument( const Twk::CUnicodeString& path, bool compressedComponents, bool tiffBlackWhitePage, bool halvedChroma,
		bool wholeColorComponent );
	bool OpenSingleFileDocument( const Twk::CUnicodeString& path, bool compressedComponents, bool tiffBlackWhitePage, bool halvedChroma,
		bool wholeColorComponent );
	// The older inline record of a whole document, into a new temporary folder.
	void LoadFromInlineArchive( Twk::CArchive& archive );
	// A gray or RGB memory image of the info's size, its rows read raw.
	static Twk::CPtr<IImage> ReadRasterRows( const IImageInfo* info, bool isColor, Twk::CArchive& archive );
	// The header records of the old forms turned into the document's own.
	void SetParametersFromLegacy( const CLegacyDocumentRecords& records, bool compressedComponents, bool tiffBlackWhitePage, bool halvedChroma,
		bool wholeColorComponent );
	void SetMetadataFromLegacy( const CLegacyDocumentRecords& records );
	void SetSkewAnglesFromLegacy( const CLegacyDocumentRecords& records );
	void SetConvertersFromLegacy( const CLegacyDocumentRecords& records );
	// The raw records of a document TIFF turned into legacy records and root
	// metadata with the source format.
	static void CreateMetadataFromLegacyRecords( Twk::CPtr<IMetadata>& metadata, int sourceFileFormat, const CTiffScannerData& scanner,
		bool hasScanner, const CTiffExifData& exif, bool hasExif );
	static Twk::CPtr<ImageLegacy::CScannerInfo> MakeLegacyScannerInfo( const CTiffScannerData& scanner );
	static Twk::CPtr<ImageLegacy::CExifInfo> MakeLegacyExifInfo( const CTiffExifData& exif );

	// Whole documents through archives (DocumentTransfer.cpp). The storing
	// members need an open document and a storing archive, the loading ones a
	// document not open and a loading archive (internal errors). A loaded
	// document gets a new temporary folder, except for the shared form of a
	// document on disk, which opens the writer's folder in place. Damaged
	// records are ERR_BAD_ARCHIVE with the archive's name.

	// Every entry file, its bytes inline.
	void StoreToArchive( Twk::CArchive& archive );
	// Also reads the older inline record (version 0 followed by the small
	// value 1).
	void LoadFromArchive( Twk::CArchive& archive );
	// A document on disk as its canonical folder path; one in the temporary
	// root with its preview and mappable components as descriptors of this
	// process, the other entries inline.
	void StoreSharedToArchive( Twk::CArchive& archive );
	// A folder path must be absolute and canonical, name a folder of this
	// process's user and hold a document. Shared entries become hard links
	// of the writer's files (copies across file systems), so the writer may
	// release its document once the record is read.
	void LoadSharedFromArchive( Twk::CArchive& archive );
	// Name, length (int64) and the bytes of a regular entry file (no link
	// followed); a file that ends early is the file error naming it.
	void StoreInlineEntry( Twk::CArchive& archive, const Twk::CUnicodeString& name );
	// Entry names must be one of the ten or one auxiliary file name, each
	// once; files are made exclusively, no link followed, in the new folder.
	void LoadInlineEntry( Twk::CArchive& archive, CTransferFolder& folder );
	// Name, length (int64) and the handle of the image's mapping: the
	// descriptor in the low half, the low 32 bits of the file's inode in the
	// high half. The image must be a mapped gray or RGB image of the entry.
	void StoreSharedEntry( Twk::CArchive& archive, IImage* image, const Twk::CUnicodeString& name );
	void LoadSharedEntry( Twk::CArchive& archive, uint32_t writerProcessId, CTransferFolder& folder );

	// IPropertySet, under the lock over the loaded properties. The writers
	// first take up what other objects stored meanwhile, apply their own
	// change and store the entry with flush; the changeable GetValue marks
	// the value's name as this object's own change for the next save.
	const Twk::IObject* GetValue( const Twk::CUnicodeString& name ) const override;
	Twk::IObject* GetValue( const Twk::CUnicodeString& name ) override;
	bool GetRawValue( const Twk::CUnicodeString& name, Twk::CUnicodeString& className, Twk::CArray<unsigned char>& bytes ) const override;
	void SetValue( const Twk::CUnicodeString& name, Twk::IObject* value ) override;
	bool HasValues() const override;
	void GetPropertyNames( Twk::CArray<Twk::CUnicodeString>& names ) const override;
	void CopyFrom( const IPropertySet* source ) override;
	void RemoveAll() override;

	// The components held in memory (each may be null); the chroma layout
	// (halved, odd column, odd row) only when a Cb component is held.
	void GetColorComponents( Twk::CPtr<IImage>& y, Twk::CPtr<IImage>& cb, Twk::CPtr<IImage>& cr, bool& halved, bool& chromaOddColumn,
		bool& chromaOddRow ) const;

	// A new document of a region of the page (page coordinates, inside it),
	// made from the cut page images with the cut as its source converter.
	// Flags: 2 no black-white companion, 4 no chroma halving taken from this
	// document, 8 the cut images' info data ignored, 16 no auxiliary objects.
	// CreateFromRect holds both folders' locks; CreateSubDocument expects
	// the caller to hold this document's.
	void CreateFromRect( Twk::CPtr<IImageDocument>& document, IRegion* region, const ICreateDocumentMode* mode, int flags,
		const Twk::CUnicodeString& folderName );
	Twk::CPtr<IImageDocument> CreateSubDocument( IRegion* region, const ICreateDocumentMode* mode, int flags,
		const Twk::CUnicodeString& folderName );

	// Folder and lock.

	// Binds the document to the folder and opens the folder's named mutex
	// ("Global\" and the folder key); an empty path is an internal error.
	void SetFolder( const Twk::CUnicodeString& folderPath );
	// The first steps of every opening: not open yet (internal error),
	// SetFolder, and with temporary set a folder owner.
	void BindFolder( const Twk::CUnicodeString& folderPath, bool temporary );
	// An opening that found no document in a folder the library did not
	// generate: the folder is left as it is when the document goes.
	void KeepRefusedFolder();
	const Drennix::CMutex& FolderMutex() const { return folderMutex; }
	bool IsOpen() const { return open; }
	// The end of every opening (the caller holds the lock): the document is
	// open and holds the identity of its folder.
	void MarkOpen();
	// Refuses (ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the folder path) an
	// open document whose folder no longer holds the document it opened.
	void CheckFolderUnchanged() const;
	bool IsTemporary() const { return temporary; }

	// Checks of an open document.
	bool IsConsistent() const;
	bool AreConvertersConsistent() const;

	// A page image as the document hands it out: the image under an info of
	// its own, which keeps a temporary folder alive while it is held.
	Twk::CPtr<CImageWithModifiedInfo> MakePageImage( IImage* image ) const;

	// Entries (the caller holds the folder lock).

	// The entry's path; for an open document, only while its folder holds
	// the document it opened (CheckFolderUnchanged), so that no object reads
	// or writes the entries of a document that replaced its own.
	Twk::CUnicodeString EntryPath( const Twk::CUnicodeString& name ) const;
	// Writers; with flush the file is synced to disk before it replaces the
	// entry and the folder after.
	void StoreParameters( bool flush );
	void StoreProperties( bool flush );
	void StoreMetadata( bool flush );
	void StoreConverters( bool flush );
	// Reads the parameters entry into params (not necessarily the document's
	// own); false when there is none. A record that does not load raises and
	// leaves params as it was.
	bool ReadParameters( CDocumentParams& params ) const;
	// Reads the parameters entry into the document's parameters and keeps it
	// as what the document last saw stored; false when there is none.
	bool TakeUpParameters();
	// Takes what other objects stored in the parameters entry since this one
	// last read or wrote it, keeping this object's own changes; answers the
	// stored record (null when there is none).
	Twk::CPtr<CDocumentParams> RefreshParameters();
	void LoadProperties();
	void LoadMetadata();
	void LoadConverters();
	Twk::CPtr<IMetadata> ReadMetadataRecord( Twk::CArchive& archive ) const;
	static void AddDocumentTag( IMetadata* metadata );
	void AttachPropertiesToPageImages();
	void AttachPropertiesToBlackWhitePage();
	void AttachMetadataToPageImages();

	// Folders.

	// Creates a missing folder (with its parents); empties an existing one of
	// its entries (the parameters first), auxiliary files and the library's
	// temporary files. Other files stay.
	static void PrepareFolder( const Twk::CUnicodeString& folderPath );
	// Copies the regular files of a document folder (links and folders are
	// left out, names compared without regard to case), the parameters entry
	// last.
	static void CopyFolderFiles( const Twk::CUnicodeString& targetFolder, const Twk::CUnicodeString& sourceFolder,
		bool skipBlackWhitePage, bool skipGrayComponent, bool skipChromaComponents );
	// Writes a file whole or not at all: write fills a new temporary file in
	// the file's folder, which then replaces the file by rename.
	static void WriteFileAtomically( const Twk::CUnicodeString& path, const std::function<void( Twk::CBaseFile& )>& write, bool flush );
	// Opens an entry for reading: a regular file, no link followed.
	static void OpenEntryFile( Twk::CFile& file, const Twk::CUnicodeString& path );
	// Whether a file name is one of the library's temporary files in a folder.
	static bool IsTemporaryFileName( const Twk::CUnicodeString& name );

	// Component files (the caller holds the folder lock).

	// Bytes of a BMP pixel area (GetBmpPixelDataSize of ComponentFiles.h).
	static int64_t GetBmpPixelDataSize( int width, int height, TImageColorType colorType );
	// Writes a top-down BMP header for the info (gray, colour type 1, with the
	// inverted palette; or RGB, 2) into the entry's file, set to its whole
	// length first, and answers the read-write image over its pixel area. The
	// caller fills it, drops it and commits the entry. Type 0 and unequal
	// resolutions are internal errors.
	static Twk::CPtr<IImage> CreateBmpComponentFile( const IImageInfo* info, TImageColorType colorType, CEntryFileWriter& entry );
	// The gray or RGB image mapped read-only onto a top-down, uncompressed
	// 8- or 24-bit BMP file with equal, non-negative pixels per metre, whose
	// sides lie from 1 to 32512 and which holds every row; null otherwise.
	static Twk::CPtr<IImage> ReadBmpComponentFile( const Twk::CUnicodeString& path );
	// A gray component as lossless TIFF (deflate, level 3, predictor), or a
	// gray or colour component as lossy TIFF (JPEG quality 90, over YCbCr for
	// colour); a black-white page as G4. Written as entries are; the TIFF
	// module missing is ERR_IMAGE_COMPONENT_NOT_AVAILABLE.
	static void WriteTiffComponentFile( IImage* image, const Twk::CUnicodeString& path, bool lossy, bool flush );
	static void WriteBlackWhiteTiff( IImage* image, const Twk::CUnicodeString& path, bool flush );
	// Page 0 of a TIFF entry (black-white pages, and colour pages as their
	// luma's ink density, read as gray with readAsGray); null for a missing
	// or unreadable file. The TIFF module missing is raised.
	static Twk::CPtr<IImage> ReadTiffComponentFile( const Twk::CUnicodeString& path, bool readAsGray );

	// Colour components and preview (the caller holds the folder lock).

	// Writes the components of a gray or RGB page, then takes them up and
	// builds the page images.
	void StoreColorImage( IImage* image, bool flush );
	// The component entries of a gray or RGB page; with flush, the entries of
	// an RGB page are synced to disk (those of a gray page are not).
	void WriteColorComponents( IImage* image, bool flush );
	void LoadGrayComponent();
	void LoadColorComponents();
	void BuildPageImages();
	// Colour pages computed row by row from the components, full or halved.
	Twk::CPtr<IImage> CreateMergedColorImage() const;
	Twk::CPtr<IImage> CreateMergedHalvedColorImage( bool oddColumn, bool oddRow ) const;
	// Y (ink density), Cb and Cr of every pixel; the planes must have the
	// page's size (internal error).
	static void SplitColorComponents( IImage* rgb, IImage* y, IImage* cb, IImage* cr );
	// The same with Cb and Cr halved in both directions: groups of two
	// columns and two rows, with the odd phases a first group of one.
	static void SplitColorComponentsHalved( IImage* rgb, IImage* y, IImage* cb, IImage* cr, bool oddColumn, bool oddRow );
	static void SplitRowHalved( const CRGBColor* rgb, int width, CGrayColor* y, CGrayColor* cb, CGrayColor* cr, bool oddColumn );
	static void SplitRowPairHalved( const CRGBColor* rgb0, const CRGBColor* rgb1, int width, CGrayColor* y0, CGrayColor* y1, CGrayColor* cb,
		CGrayColor* cr, bool oddColumn );
	// A side of n pixels halved: ceil(n / 2), or 1 + ceil((n - 1) / 2) odd.
	static int HalvedSide( int side, bool odd ) { return odd ? 1 + side / 2 : ( side + 1 ) / 2; }
	// Writes the preview entry (a BMP file) of a gray or RGB image and reads
	// it back as the preview.
	void StorePreview( IImage* image, bool flush );
	void WritePreviewFile( IImage* image, bool flush );
	Twk::CPtr<IImage> ReadPreview();

	// The black-white page (the caller holds the folder lock).

	// A copy of the black-white image becomes the black-white page (page
	// resolution, no metadata or properties); the entry is no longer current.
	void AttachBlackWhitePage( IImage* image );
	// Attaches and writes the entry: a G4 TIFF with parameter bit 3, else the
	// run-length record.
	void StoreBlackWhitePage( IImage* image, bool flush );
	// The stored page at the page resolution; null when missing or damaged.
	Twk::CPtr<CImageWithModifiedInfo> ReadBlackWhitePage();
	// Makes sure the black-white page exists: read, or binarized from the
	// gray page and stored (a missing, damaged or wrongly sized entry is
	// made again; without a gray page it is ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE
	// with the folder path), then given the properties and metadata.
	void GetBlackWhitePage();
	// The record: version 0, the page's info record, then each row's word
	// count and run words (the terminator last).
	static void WriteBlackWhiteRecord( IImage* image, Twk::CArchive& archive );
	// Reads the record; a size outside 1 to 32766 wide and at least 1 high,
	// more rows than the archive can hold, or a bad row is ERR_BAD_ARCHIVE.
	static Twk::CPtr<IImage> ReadBlackWhiteRecord( Twk::CArchive& archive );
	// The document's binarizer for a gray or RGB page: the fixed threshold,
	// the fast binarizer (bit 10), else the main binarizer with parameters
	// from the document.
	Twk::CPtr<IImage> BinarizePage( IImage* image );
	// Whether the metadata's "isPDFWithTextLayer" is an integer that fits 32
	// bits and is not 0.
	static bool HasPdfTextLayer( const IMetadata* metadata );
	// Whether the named entry is an integer that fits 32 bits and is not 0;
	// false for null metadata.
	static bool IsNonZeroInt32Entry( const IMetadata* metadata, const Twk::CUnicodeString& name );
	// The region's ink colour of a gray or RGB image when asked for, else the
	// default fill; region null: the whole image.
	static CBlankImageColor ChooseRotationFill( IImage* image, bool useImageColor, const CBlankImageColor& defaultFill, IRegion* region );

	// The page getters without the lock (the caller holds it): the page, or
	// the next one down that the document has.
	Twk::CPtr<IImage> GetBlackWhitePageImage();
	Twk::CPtr<IImage> GetGrayPageImage();
	Twk::CPtr<IImage> GetColorPageImage();

	// Auxiliary objects (the caller holds the folder lock).

	bool IsAuxFileNameFree( const Twk::CUnicodeString& fileName ) const;
	// Writes a persistent object's file under a name that is free (neither
	// recorded nor on disk); answers it, or empty for an object that stays in
	// memory. Recording it is the caller's.
	Twk::CUnicodeString WriteAuxObjectFile( const Twk::CUnicodeString& name, IAuxiliaryData* object );
	// Writes the file and records it; an open document rewrites its
	// parameters (a failed write leaves the record as it was).
	void WriteAuxObject( const Twk::CUnicodeString& name, IAuxiliaryData* object );
	void ReadAuxObject( Twk::CPtr<IAuxiliaryData>& object, const Twk::CUnicodeString& name );
	void StorePendingAuxObjects();
	bool HasNoPendingAuxObjects() const;
	void LoadAllAuxObjects();
	// Rewrites the parameters when they differ from the stored ones (after
	// taking up what others stored), and the properties when modified.
	void SaveChangedEntries();

	// Opening and creation.

	// Makes the document from an image in the named folder (empty: a new
	// temporary one), under the folder lock.
	void CreateFromImage( IImage* image, IImage* bwImage, const ICreateDocumentMode* mode, const Twk::CUnicodeString& folderName,
		ICoordinatesConverter* sourceConverter, bool ignoreInfoData, bool chromaOddColumn, bool chromaOddRow );
	// Takes up the document of a folder; false when it holds none.
	bool OpenFolder( const Twk::CUnicodeString& folderPath, bool deleteOnRelease );
	// The creation pipeline (the caller holds the folder lock). The folder's
	// parameters entry is written last: a folder without it is no document.
	void BuildFromImage( IImage* image, IImage* bwImage, const ICreateDocumentMode* mode, ICoordinatesConverter* sourceConverter,
		bool ignoreInfoData, bool chromaOddColumn, bool chromaOddRow );
	// Steps 19 to 22 of the pipeline: the entries of the made page images,
	// the parameters last.
	void WriteCreatedEntries( IImage* page, IImage* bwPage, const ICreateDocumentMode* mode );
	void InitializeMetadata( IImage* image, const ICreateDocumentMode* mode, bool ignoreInfoData );
	void SetChromaPhaseAttributes( bool chromaOddColumn, bool chromaOddRow );
	bool LoadEntries();
	// The ordinary path: stretch, fixed rotation, mirror, inversion, deskew,
	// garbage regions; the page chain is stored in the converters.
	void PreparePageImages( IImage* image, IImage* bwImage, bool photo, const ICreateDocumentMode* mode,
		ICoordinatesConverter* preprocessingConverter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage );
	// A TContentOutcome.
	int ClassifyContent( IImage* image, const ICreateDocumentMode* mode );
	void PrepareIdentityDocumentPage( IImage* image, IImage* bwImage, const ICreateDocumentMode* mode,
		ICoordinatesConverter* preprocessingConverter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage );
	// The creation steps: each transforms the page and its black-white
	// companion (when there is one) alike and makes the auxiliary objects
	// follow; the converter leads from the old page to the new.
	void StretchPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
		const Twk::CSize& size, int resolution );
	void RotatePageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
		const Twk::rational& angle, const CBlankImageColor& fill, bool neighbourhoodFill );
	void MirrorPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage );
	void InvertPageImages( Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage );
	void CutPageImages( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage, IRegion* region,
		const CBlankImageColor& fill );
	// Refused while the document holds auxiliary objects.
	void ApplyPreprocessingAlgorithm( Twk::CPtr<ICoordinatesConverter>& converter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage,
		const IAlgorithm* algorithm );
	// The preview fitted into the size; the preview converter follows.
	void CreatePreviewImage( Twk::CPtr<IImage>& preview, IImage* image, const Twk::CSize& previewSize );
	// Replaces every auxiliary object by its transformed copy, which must fit
	// the new page size; those without a copy leave the document.
	void TransformAuxObjects( const Twk::CSize& pageSize, const std::function<Twk::CPtr<IAuxiliaryData>( const IAuxiliaryData& )>& transform );
	// The binarizer choice for any page: a black-white page is binarized
	// again through its gray.
	Twk::CPtr<IImage> BinarizeAnyPage( IImage* image );

protected:
	Twk::CUnicodeString folderPath;
	Drennix::CMutex folderMutex;
	bool open = false;
	bool propertiesModified = false;
	bool temporary = false;
	Twk::CPtr<CImageDocumentFolder> folderOwner;
	bool propertiesLoaded = false;
	bool metadataLoaded = false;
	bool convertersLoaded = false;
	bool hasBlackWhiteEntry = false;
	Twk::CPtr<CImageWithModifiedInfo> blackWhitePage;
	Twk::CPtr<CImageWithModifiedInfo> grayPage;
	Twk::CPtr<CImageWithModifiedInfo> colorPage;
	Twk::CPtr<IImage> preview;
	Twk::CPtr<IImage> grayComponent;
	Twk::CPtr<IImage> colorComponent;
	Twk::CPtr<IImage> cbComponent;
	Twk::CPtr<IImage> crComponent;
	Twk::CPtr<IImage> previewMapping;
	Twk::CPtr<CDocumentParams> params;
	Twk::CPtr<CDocumentCoordinateConverters> converters;
	Twk::CPtr<IPropertySet> properties;
	Twk::CPtr<IMetadata> metadata;
	std::map<Twk::CUnicodeString, Twk::CPtr<IAuxiliaryData>> auxiliaryCache;
	Twk::CPtr<IRegion> pageRegion;
	// The parameters as this object last read them from or wrote them to the
	// entry (null before either): its own changes are what params adds.
	Twk::CPtr<CDocumentParams> storedParams;
	// The properties entry's bytes as this object last read or wrote them,
	// and the names it changed in place since the last save.
	Twk::CArray<unsigned char> storedPropertiesBytes;
	Twk::CArray<Twk::CUnicodeString> changedPropertyNames;
	// Taken at the opening; see EntryPath.
	CFolderIdentity folderIdentity;

	// Under the lock: loads the properties, and when the entry changed since
	// this object last saw it, takes up the stored set keeping the values of
	// the names it changed itself.
	void RefreshProperties();
	void ReadPropertiesEntry( Twk::CPtr<IPropertySet>& loaded, Twk::CArray<unsigned char>& bytes ) const;
	// The properties, taken up first (the caller holds the lock).
	IPropertySet& LoadedProperties() const;

	void CheckOpen() const;
	// A bit of the parameters, under the lock once the document is open.
	bool HasParameterBit( uint32_t bit ) const;
	// Writes a new document's entries (the caller holds the lock): the write
	// runs with the folder path set to a folder build's (CFolderBuild), which
	// is then completed; an error leaves the folder's old document.
	void WriteNewDocument( const std::function<void()>& write );
	// The conversions of older forms: the folder prepared, the records and
	// the pages written, the parameters last; then the properties and the
	// metadata attached to the pages.
	void WriteConvertedFolder( IImage* colorPage, IImage* blackWhitePage, IImage* preview );
	// The page entries of a converted document.
	virtual void StoreConvertedPages( IImage* colorPage, IImage* blackWhitePage, IImage* preview );
	// A document TIFF without stored information: the page made into a
	// document by the creation pipeline under default settings.
	virtual void BuildFromTiffPage( IImage* page );
	// Drops the record of an auxiliary object (an open document rewrites its
	// parameters) and then its file.
	void RemoveAuxObjectFile( const Twk::CUnicodeString& name );
	void WriteRecordEntry( const Twk::CUnicodeString& name, const std::function<void( Twk::CArchive& )>& write, bool flush );
};

} // namespace Image
