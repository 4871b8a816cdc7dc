// The model data locator: turns a model name ("CropEnoughCriteria.cnnmodel")
// into a location to read its data from, by searching an ordered list of
// model packages (folders, zip archives, YAML description files) with the
// redirects, fallbacks, string blobs and tags that their descriptions give.
// Filled once by the model data cache, then only read, by any thread.
#pragma once

#include "core/drennix/models/FileNames.h"

#include "framework/Containers.h"
#include "framework/File.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <cstdint>

namespace Drennix {

namespace YamlHelper {
struct CNodeRef;
}

class CModelDataLocator : public Twk::IObject {
public:
	// Where the data of a model are read from; made for one reader.
	class ILocation : public Twk::IObject {
	public:
		// The stream of the data, opened on the first call and positioned at its
		// start then; later calls return the same stream where the last reader
		// left it.
		virtual Twk::CBaseFile& Open() = 0;
	};

	class CPackage : public Twk::IObject {
	public:
		enum TKind { K_Folder = 0, K_ZipArchive = 1, K_DescriptionFile = 2 };

		explicit CPackage( const Twk::CUnicodeString& path ) : Path( path ) {}

		TKind Kind = K_Folder;
		// The canonical path of the folder or file.
		const Twk::CUnicodeString Path;
		// Base64 texts of zlib data, by model name.
		CFileNameMap<Twk::CUnicodeString> StringBlobs;
		// A zip archive's entry names, folder entries and "Description" excepted.
		CFileNameSet Entries;
	};

	// A description above this is refused unread.
	static constexpr int64_t MaxDescriptionLength = int64_t{ 16 } << 20;
	// What one AddPackage from outside may read, with every package that the
	// descriptions add in turn: the YAML text of descriptions and includes,
	// the packages added, and how deep descriptions nest.
	static constexpr int64_t MaxFillTextLength = int64_t{ 64 } << 20;
	static constexpr int MaxFillPackages = 256;
	static constexpr int MaxPackageDepth = 16;
	// The data of a string blob inflate to at most this.
	static constexpr int64_t MaxStringBlobDataLength = int64_t{ 1 } << 30;

	CModelDataLocator();
	~CModelDataLocator() override;

	// Adds a folder, zip archive or description file at index 0 of the search
	// order, taking out a package of the same path first, then reads its
	// description, whose packages go in front of it in turn. A path that
	// resolves to nothing adds nothing. A package whose description is being
	// read, and packages beyond the fill limits, are skipped with a trace line.
	// Damaged descriptions raise the YAML reader's errors, damaged archives
	// ERR_BAD_ARCHIVE; what was added before the fault stays.
	void AddPackage( const Twk::CUnicodeString& path, const Twk::CUnicodeString& base );
	// The existing file or folder that path names: merged onto base, onto
	// each folder package in search order, or as it is when it is absolute;
	// empty when none exists.
	Twk::CUnicodeString ResolvePath( const Twk::CUnicodeString& path, const Twk::CUnicodeString& base ) const;
	// Applies a description's "Redirects", "Fallbacks", "StringBlobs" (into
	// package), "Tags" and "Packages" (relative to base; absolute ones and
	// ones with ".." are skipped with a trace line). Redirect and fallback
	// targets that are absolute or hold ".." are skipped with a trace line.
	void ParseDescription( const Twk::CUnicodeString& text, const Twk::CUnicodeString& base, CPackage* package );

	// The location of a model's data, or null: its redirects followed, the
	// packages searched from index 0 (string blobs, then zip entries, then
	// files below folders), then the name as an absolute path, then its
	// fallback. Redirect and fallback chains that come back to a name give null.
	Twk::CPtr<ILocation> Open( const Twk::CUnicodeString& name ) const;

	const Twk::CArray<Twk::CPtr<CPackage>>& GetPackages() const { return packages; }
	const CFileNameMap<Twk::CUnicodeString>& GetRedirects() const { return redirects; }
	const CFileNameMap<Twk::CUnicodeString>& GetFallbacks() const { return fallbacks; }
	// The tags of each tagged item.
	const CFileNameMap<CFileNameSet>& GetTags() const { return tags; }

	// A "Redirects" or "Fallbacks" mapping into map: each key's earlier entry
	// goes, and the key maps to its value unless the two are equal names.
	void ReadNameMap( const YamlHelper::CNodeRef& node, CFileNameMap<Twk::CUnicodeString>& map );
	// Adds the tag to the item's tags; a tag "~t" takes t away.
	void AddTag( const Twk::CUnicodeString& tag, const Twk::CUnicodeString& item );

	static Twk::CPtr<ILocation> createFileLocation( const Twk::CUnicodeString& path );

private:
	class CFillState;
	class CFillScope;

	Twk::CArray<Twk::CPtr<CPackage>> packages;
	CFileNameMap<Twk::CUnicodeString> redirects;
	CFileNameMap<Twk::CUnicodeString> fallbacks;
	CFileNameMap<CFileNameSet> tags;
	// What the AddPackage from outside that is running has read.
	Twk::CPtr<CFillState> fill;

	void ReadDescription( const Twk::CUnicodeString& text, const Twk::CUnicodeString& base, CPackage* package );
	Twk::CPtr<ILocation> OpenName( const Twk::CUnicodeString& name, bool callersName, CFileNameSet& visited ) const;
};

namespace ModelDataHelpers {

// The entry of a zip archive, opened when first read.
Twk::CPtr<CModelDataLocator::ILocation> CreateContainerLocation( const Twk::CUnicodeString& archivePath, const Twk::CUnicodeString& entryName );
// A string blob: its Base64 text decoded and inflated when first read; a text
// that is not Base64 raises ERR_BAD_ARCHIVE naming the model then.
Twk::CPtr<CModelDataLocator::ILocation> CreateStringBlobLocation( const Twk::CUnicodeString& text, const Twk::CUnicodeString& modelName );
// The entries of a zip archive without folder entries and "Description",
// and the text of "Description" (empty without one; one above
// CModelDataLocator::MaxDescriptionLength is refused unread with
// ERR_DX_YAMLHELPER_PARSE_ERROR).
void ReadArchiveContents( const Twk::CUnicodeString& archivePath, Twk::CArray<Twk::CUnicodeString>& names, Twk::CUnicodeString& description );

} // namespace ModelDataHelpers

} // namespace Drennix
