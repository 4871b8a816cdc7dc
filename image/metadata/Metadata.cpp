/*
 * Keeps each node as two hash maps, one of entries and one of children, so an entry and a child
 * may share a name. A path call cuts off one name with SplitPath and hands the rest to that child,
 * so a node resolves just its own names and a path is followed by recursion. Lookups return the
 * stored objects themselves, while CopyFrom builds new ones. Listings and stored records are
 * sorted, because the order of a hash map is not dependable. StoreRecord and LoadRecord must go
 * through the fields in the same order.
 */
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"

#include "framework/Archive.h"

#include <algorithm>

namespace Image {

namespace {

// Storing and loading both pass this number, so a change of the node record concerns StoreRecord
// and LoadRecord together.
constexpr int CurrentNodeVersion = 0;

// Listing order: case-insensitive, ties broken by the code units so that the
// order is the same on every call.
bool NameNoCaseLess( const Twk::CUnicodeString& a, const Twk::CUnicodeString& b )
{
	// Names that differ only in case, such as "Make" and "make", are equal to the first
	// comparison; without the second one their order would depend on the hash map.
	const int order = a.CompareNoCase( b );
	return order != 0 ? order < 0 : a < b;
}

// The items of a map in name order, so that a tree stores the same bytes
// whatever the history of its hash maps.
template<class TMap>
std::vector<typename TMap::const_iterator> InNameOrder( const TMap& map )
{
	// Iterators avoid copying names and objects, but the map must not change while the list is in
	// use.
	std::vector<typename TMap::const_iterator> items;
	items.reserve( map.size() );
	for( auto it = map.begin(); it != map.end(); ++it ) {
		items.push_back( it );
	}
	// Keys are unique, so the name alone fixes the order. This is the plain comparison, not
	// NameNoCaseLess; changing it would change the stored bytes.
	std::sort( items.begin(), items.end(), []( const auto& a, const auto& b ) { return a->first < b->first; } );
	return items;
}

// The smallest records: a name and an empty entry, a name and an empty node.
constexpr size_t MinimumEntryItemSize = 3;
// An empty node still stores two 32-bit counts, 8 bytes, which leaves 2 for its name and version.
// Both minimums must stay lower bounds, or the count check could refuse good records.
constexpr size_t MinimumChildItemSize = 10;

} // namespace

// "/a/b/c" gives head "a" and tail "b/c"; "c" gives an empty head and tail "c". The text is only
// viewed while head is assigned, so head must not be the same object as path.
void CMetadata::SplitPath( const Twk::CUnicodeString& path, Twk::CUnicodeString& head, Twk::CUnicodeString& tail )
{
	std::u16string_view rest( path.Units() );
	if( !rest.empty() && rest.front() == u'/' ) {
		rest.remove_prefix( 1 );
	}
	const size_t slash = rest.find( u'/' );
	if( slash == std::u16string_view::npos ) {
		head = Twk::CUnicodeString();
		tail = Twk::CUnicodeString( rest );
	} else {
		head = Twk::CUnicodeString( rest.substr( 0, slash ) );
		tail = Twk::CUnicodeString( rest.substr( slash + 1 ) );
	}
}

// Returns null as soon as a child on the way is missing. The rest of the path goes through the
// child's virtual GetEntry, so a child of another class resolves it in its own way.
Twk::CPtr<IMetadataEntry> CMetadata::GetEntry( const Twk::CUnicodeString& path ) const
{
	Twk::CUnicodeString head;
	Twk::CUnicodeString tail;
	SplitPath( path, head, tail );
	if( head.IsEmpty() ) {
		const auto found = entries.find( tail );
		return found != entries.end() ? found->second : nullptr;
	}
	const auto child = children.find( head );
	return child != children.end() ? child->second->GetEntry( tail ) : nullptr;
}

// The path has to name a child: there is no path that stands for this node itself.
Twk::CPtr<IMetadata> CMetadata::GetChild( const Twk::CUnicodeString& path ) const
{
	Twk::CUnicodeString head;
	Twk::CUnicodeString tail;
	SplitPath( path, head, tail );
	if( head.IsEmpty() ) {
		const auto found = children.find( tail );
		return found != children.end() ? found->second : nullptr;
	}
	const auto child = children.find( head );
	return child != children.end() ? child->second->GetChild( tail ) : nullptr;
}

void CMetadata::GetEntryNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const
{
	names.clear();
	names.reserve( entries.size() );
	for( const auto& [name, entry] : entries ) {
		names.push_back( name );
	}
	// Sorted before any child listing is added, so this node's own names stay in front: entry "z"
	// comes before "a/b" of child "a".
	std::sort( names.begin(), names.end(), NameNoCaseLess );
	if( !recursive ) {
		return;
	}
	// Depth first: each child's whole listing, in child order.
	Twk::CArray<Twk::CUnicodeString> childNames;
	GetChildNames( childNames, false );
	Twk::CArray<Twk::CUnicodeString> childEntries;
	for( const Twk::CUnicodeString& childName : childNames ) {
		// GetChildNames is virtual, so a derived class may list names that have no node in this
		// map; they are skipped.
		const auto child = children.find( childName );
		if( child == children.end() ) {
			continue;
		}
		child->second->GetEntryNames( childEntries, true );
		for( const Twk::CUnicodeString& name : childEntries ) {
			names.push_back( childName + u"/" + name );
		}
	}
}

void CMetadata::GetChildNames( Twk::CArray<Twk::CUnicodeString>& names, bool recursive ) const
{
	names.clear();
	Twk::CArray<Twk::CUnicodeString> descendants;
	for( const auto& [name, child] : children ) {
		names.push_back( name );
		if( recursive ) {
			child->GetChildNames( descendants, true );
			for( const Twk::CUnicodeString& descendant : descendants ) {
				names.push_back( name + u"/" + descendant );
			}
		}
	}
	// One sort covers the children and their descendants alike, so the order in which the map and
	// the recursive calls gave them is lost.
	std::sort( names.begin(), names.end(), NameNoCaseLess );
}

void CMetadata::SetEntry( const Twk::CUnicodeString& path, IMetadataEntry* entry )
{
	TWK_ASSERT( entry != nullptr );
	Twk::CUnicodeString head;
	Twk::CUnicodeString tail;
	SplitPath( path, head, tail );
	if( head.IsEmpty() ) {
		// The tree keeps the caller's object, not a copy, so later changes to that entry show in
		// the tree.
		entries[tail] = entry;
		return;
	}
	TakeOrMakeChild( head )->SetEntry( tail, entry );
}

void CMetadata::SetChild( const Twk::CUnicodeString& path, IMetadata* newChild )
{
	TWK_ASSERT( newChild != nullptr );
	Twk::CUnicodeString head;
	Twk::CUnicodeString tail;
	SplitPath( path, head, tail );
	if( head.IsEmpty() ) {
		// A child already under this name is replaced with its whole subtree; nothing is merged.
		children[tail] = newChild;
		return;
	}
	TakeOrMakeChild( head )->SetChild( tail, newChild );
}

Twk::CPtr<IMetadata> CMetadata::TakeOrMakeChild( const Twk::CUnicodeString& name )
{
	const auto found = children.find( name );
	if( found != children.end() ) {
		return found->second;
	}
	// Made through this node's own SetChild, so derived classes take part.
	Twk::CPtr<IMetadata> child( new CMetadata );
	// The name is a head from SplitPath, neither empty nor holding a '/', so SetChild stores it
	// directly and does not come back here.
	SetChild( name, child.Ptr() );
	return child;
}

// A missing child ends the call without being made, and a node that loses its last entry stays in
// the tree.
void CMetadata::RemoveEntry( const Twk::CUnicodeString& path )
{
	Twk::CUnicodeString head;
	Twk::CUnicodeString tail;
	SplitPath( path, head, tail );
	if( head.IsEmpty() ) {
		entries.erase( tail );
		return;
	}
	const auto child = children.find( head );
	if( child != children.end() ) {
		child->second->RemoveEntry( tail );
	}
}

void CMetadata::CopyFrom( const IMetadata* source )
{
	TWK_ASSERT( source != nullptr );
	if( source == this ) {
		return;
	}
	// The copy is made before anything of this node goes, so a source that
	// reads through this node still sees it, and a failure changes nothing.
	Twk::CArray<Twk::CUnicodeString> names;
	source->GetEntryNames( names, false );
	std::vector<std::pair<Twk::CUnicodeString, Twk::CPtr<IMetadataEntry>>> newEntries;
	newEntries.reserve( names.size() );
	for( Twk::CUnicodeString& name : names ) {
		// Listing and lookup are separate virtual calls, so a source may list a name for which it
		// then gives no object.
		const Twk::CPtr<IMetadataEntry> entry = source->GetEntry( name );
		if( entry == nullptr ) {
			continue;
		}
		Twk::CPtr<CMetadataEntry> copy( new CMetadataEntry );
		copy->CopyFrom( *entry );
		newEntries.emplace_back( std::move( name ), copy );
	}
	source->GetChildNames( names, false );
	std::vector<std::pair<Twk::CUnicodeString, Twk::CPtr<IMetadata>>> newChildren;
	newChildren.reserve( names.size() );
	for( Twk::CUnicodeString& name : names ) {
		const Twk::CPtr<IMetadata> child = source->GetChild( name );
		if( child == nullptr ) {
			continue;
		}
		// Each level becomes a plain node, whatever class the source child has, and the recursive
		// call copies its subtree.
		Twk::CPtr<CMetadata> copy( new CMetadata );
		copy->CopyFrom( child.Ptr() );
		newChildren.emplace_back( std::move( name ), copy );
	}
	entries.clear();
	children.clear();
	for( const auto& [name, entry] : newEntries ) {
		// Going through the virtual SetEntry and SetChild lets a derived class take part in the
		// copy, as it does in a direct call.
		SetEntry( name, entry.Ptr() );
	}
	for( const auto& [name, child] : newChildren ) {
		SetChild( name, child.Ptr() );
	}
}

void CMetadata::Serialize( Twk::CArchive& archive )
{
	// The objects a load makes must not come from a caller's temporary manager.
	Twk::CMemoryManagerSwitcher defaultManager;
	// Child nodes are handled by StoreRecord and LoadRecord calling themselves, so the one switch
	// above covers the whole tree.
	if( archive.IsStoring() ) {
		StoreRecord( archive );
	} else {
		LoadRecord( archive );
	}
}

void CMetadata::StoreRecord( Twk::CArchive& archive ) const
{
	archive.SerializeVersion( CurrentNodeVersion );
	archive << static_cast<int32_t>( entries.size() );
	for( const auto& item : InNameOrder( entries ) ) {
		archive << item->first;
		// LoadRecord reads every entry back as a CMetadataEntry, so an entry of another class has
		// to write that same record.
		item->second->Serialize( archive );
	}
	archive << static_cast<int32_t>( children.size() );
	for( const auto& item : InNameOrder( children ) ) {
		archive << item->first;
		// Every child is written as a node record; a child of another class
		// is written as a plain copy of what it shows.
		if( const auto* node = dynamic_cast<const CMetadata*>( item->second.Ptr() ) ) {
			node->StoreRecord( archive );
		} else {
			CMetadata copy;
			copy.CopyFrom( item->second.Ptr() );
			copy.StoreRecord( archive );
		}
	}
}

// Node levels count together with the records around them in one load, so the two limits have to
// agree.
static_assert( CMetadata::MaxLoadedDepth == Twk::CArchive::MaxRecordNesting );

void CMetadata::LoadRecord( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentNodeVersion );
	entries.clear();
	int32_t entryCount = 0;
	archive >> entryCount;
	// A negative count would turn into a huge unsigned number in the cast; like zero, it means no
	// entries here.
	if( entryCount > 0 ) {
		archive.CheckCount( static_cast<uint64_t>( entryCount ), MinimumEntryItemSize );
	}
	for( int32_t i = 0; i < entryCount; i++ ) {
		Twk::CUnicodeString name;
		archive >> name;
		Twk::CPtr<CMetadataEntry> entry( new CMetadataEntry );
		entry->Serialize( archive );
		// Written straight into the map, not through SetEntry: a name with a '/' is not split, and
		// of two equal names the later one wins.
		entries[name] = entry;
	}
	children.clear();
	int32_t childCount = 0;
	archive >> childCount;
	if( childCount <= 0 ) {
		return;
	}
	// The children are one level deeper in the load's nesting.
	const Twk::CArchive::CNesting nesting( archive, MaxLoadedDepth );
	// The guard above lives until this call returns, so it covers the recursive loads in the loop.
	archive.CheckCount( static_cast<uint64_t>( childCount ), MinimumChildItemSize );
	for( int32_t i = 0; i < childCount; i++ ) {
		Twk::CUnicodeString name;
		archive >> name;
		Twk::CPtr<CMetadata> child( new CMetadata );
		child->LoadRecord( archive );
		children[name] = child;
	}
}

} // namespace Image
