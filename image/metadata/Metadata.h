// The metadata tree of image infos and image documents: nodes of named entries
// and named child nodes, addressed by paths with '/' between the names. The root
// of every tree is a root metadata object; the nodes made below it are plain.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

namespace Image {

class IMetadataEntry;

class IMetadata : public virtual Twk::IObject {
public:
	// The stored entry or child at path (shared), or null; nothing is created.
	virtual Twk::CPtr<IMetadataEntry> GetEntry( const Twk::CUnicodeString& path ) const = 0;
	virtual Twk::CPtr<IMetadata> GetChild( const Twk::CUnicodeString& path ) const = 0;
	// The names of this node's entries in case-insensitive order, then, when
	// recursive, each child's listing (in child order) prefixed with "child/".
	virtual void GetEntryNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const = 0;
	// The child names (with their descendants when recursive, as "a/b"),
	// sorted as a whole in case-insensitive order.
	virtual void GetChildNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const = 0;
	// Stores the object itself under the last name of path, making missing
	// children along the way; an earlier object of that name is replaced.
	virtual void SetEntry( const Twk::CUnicodeString& path, IMetadataEntry* entry ) = 0;
	virtual void SetChild( const Twk::CUnicodeString& path, IMetadata* child ) = 0;
	// Removes the entry at path when there is one; children are never removed.
	virtual void RemoveEntry( const Twk::CUnicodeString& path ) = 0;
	// Replaces everything this node holds with a deep copy of source, made of
	// new entries and plain nodes.
	virtual void CopyFrom( const IMetadata* source ) = 0;
};

class CMetadata : public IMetadata {
public:
	CMetadata() = default;

	Twk::CPtr<IMetadataEntry> GetEntry( const Twk::CUnicodeString& path ) const override;
	Twk::CPtr<IMetadata> GetChild( const Twk::CUnicodeString& path ) const override;
	void GetEntryNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const override;
	void GetChildNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const override;
	void SetEntry( const Twk::CUnicodeString& path, IMetadataEntry* entry ) override;
	void SetChild( const Twk::CUnicodeString& path, IMetadata* child ) override;
	void RemoveEntry( const Twk::CUnicodeString& path ) override;
	void CopyFrom( const IMetadata* source ) override;

	// Record: version 0, the entries (32-bit count, then name and entry record
	// each, in name order), the children likewise with their node records.
	// Loading refuses trees nested deeper than MaxLoadedDepth, counting the
	// levels of the records around it in the same load.
	void Serialize( Twk::CArchive& archive ) override;

	// Cuts one leading '/', then splits at the first '/': an empty head means
	// that the tail names an item of this node.
	static void SplitPath( const Twk::CUnicodeString& path, Twk::CUnicodeString& head, Twk::CUnicodeString& tail );

	// Levels of children that an archive may nest.
	static constexpr int MaxLoadedDepth = 256;

private:
	Twk::CHashMap<Twk::CUnicodeString, Twk::CPtr<IMetadataEntry>> entries;
	Twk::CHashMap<Twk::CUnicodeString, Twk::CPtr<IMetadata>> children;

	// The child of that name, made empty when there is none.
	Twk::CPtr<IMetadata> TakeOrMakeChild( const Twk::CUnicodeString& name );
	void StoreRecord( Twk::CArchive& archive ) const;
	void LoadRecord( Twk::CArchive& archive );
};

} // namespace Image
