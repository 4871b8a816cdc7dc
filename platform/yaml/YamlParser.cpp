/*
 * Builds node trees from yaml-cpp's event stream. ParseFile reads and decodes a file and passes
 * its text to ParseString, which runs the parser with a CTreeBuilder as its event handler. The
 * builder keeps a stack of open collections and places a node in its parent only once the node is
 * complete. Aliases share the node they name, so the builder limits the number of nodes the trees
 * stand for, not just those in memory. Errors of the parser and of the builder leave as the same
 * check, with file name and place.
 */
#include "platform/yaml/YamlParser.h"

#include "platform/yaml/TextTools.h"
#include "platform/yaml/YamlIds.h"

#include "framework/Errors.h"
#include "framework/File.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <new>
#include <sstream>

namespace Kelvary {

Twk::CPtr<IYamlBaseNode> CYamlSequenceNode::GetChild( int index ) const
{
	TWK_ASSERT( index >= 0 && index < ChildCount() );
	return children[static_cast<size_t>( index )];
}

void CYamlSequenceNode::AddChild( const Twk::CPtr<IYamlBaseNode>& node )
{
	children.push_back( node );
	// The child's size is taken once, at this moment, so a child must be complete before it is
	// added. Nodes added to it later would be missing from this total.
	treeSize += node == nullptr ? 1 : node->GetTreeSize();
}

Twk::CPtr<IYamlBaseNode> CYamlMappingNode::GetChild( const Twk::CUnicodeString& key ) const
{
	const auto found = index.find( key );
	return found == index.end() ? Twk::CPtr<IYamlBaseNode>() : entries[found->second].second;
}

const Twk::CUnicodeString& CYamlMappingNode::GetKey( int position ) const
{
	TWK_ASSERT( position >= 0 && position < static_cast<int>( entries.size() ) );
	return entries[static_cast<size_t>( position )].first;
}

bool CYamlMappingNode::AddChild( const Twk::CUnicodeString& key, const Twk::CPtr<IYamlBaseNode>& node )
{
	// The index maps a key to its position in entries, which keeps the order of the text. It is
	// tried first, so a repeated key changes nothing.
	if( !index.emplace( key, entries.size() ).second ) {
		return false;
	}
	entries.emplace_back( key, node );
	// The key counts as a node of its own, so a key with a null value adds 2.
	treeSize += 1 + ( node == nullptr ? 1 : node->GetTreeSize() );
	return true;
}

namespace {

// Nodes that aliases may add beyond one a byte of text.
constexpr int64_t AliasAllowance = 65536;

Twk::CUnicodeString PlaceText( const YAML::Mark& mark )
{
	if( mark.is_null() ) {
		return Twk::CUnicodeString();
	}
	return Twk::CUnicodeString::Format( "line %d, column %d", mark.line + 1, mark.column + 1 );
}

// yaml-cpp's untagged nodes ("?" plain, "!" quoted) have no tag here.
Twk::CUnicodeString TagText( const std::string& tag )
{
	return tag == "?" || tag == "!" ? Twk::CUnicodeString() : Twk::CUnicodeString::FromUtf8( tag );
}

// Builds the documents' trees from the parser's events.
class CTreeBuilder : public YAML::EventHandler {
public:
	CTreeBuilder( const Twk::CUnicodeString& fileName, int64_t nodeLimit, std::vector<Twk::CPtr<IYamlBaseNode>>& documents ) :
		fileName( fileName ),
		nodeLimit( nodeLimit ),
		documents( documents )
	{
	}

	void OnDocumentStart( const YAML::Mark& ) override
	{
		// Anchors are valid within one document only. The node count is not reset here, so the
		// limit covers all documents of the text together.
		anchors.clear();
		documentRoot.Release();
		haveRoot = false;
	}
	void OnDocumentEnd() override { documents.push_back( documentRoot ); }

	void OnNull( const YAML::Mark& mark, YAML::anchor_t anchor ) override { Add( mark, nullptr, anchor ); }
	void OnAlias( const YAML::Mark& mark, YAML::anchor_t anchor ) override
	{
		const auto found = anchors.find( anchor );
		// An anchor is entered only when its node is complete. In "&a [ *a ]" the alias comes
		// before the list closes and is refused, which keeps the trees free of cycles.
		if( found == anchors.end() ) {
			Fail( mark, u"an alias of a node that is not complete" );
		}
		// The alias adds the same node again, without a copy, and counts with its full size.
		Add( mark, found->second, YAML::NullAnchor );
	}
	void OnScalar( const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, const std::string& value ) override
	{
		Add( mark, new CYamlScalarNode( TagText( tag ), Twk::CUnicodeString::FromUtf8( value ) ), anchor );
	}
	void OnSequenceStart( const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, YAML::EmitterStyle::value ) override
	{
		Open( mark, new CYamlSequenceNode( TagText( tag ) ), anchor );
	}
	void OnSequenceEnd() override { Close(); }
	void OnMapStart( const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, YAML::EmitterStyle::value ) override
	{
		Open( mark, new CYamlMappingNode( TagText( tag ) ), anchor );
	}
	void OnMapEnd() override { Close(); }

private:
	// An open collection; a mapping holds its pending key.
	struct COpenNode {
		Twk::CPtr<IYamlBaseNode> node;
		YAML::Mark mark;
		YAML::anchor_t anchor = YAML::NullAnchor;
		bool haveKey = false;
		Twk::CUnicodeString key;
	};

	const Twk::CUnicodeString fileName;
	const int64_t nodeLimit;
	// Belongs to the caller and must outlive the builder.
	std::vector<Twk::CPtr<IYamlBaseNode>>& documents;
	// The innermost open collection is at the back.
	std::vector<COpenNode> open;
	std::unordered_map<YAML::anchor_t, Twk::CPtr<IYamlBaseNode>> anchors;
	Twk::CPtr<IYamlBaseNode> documentRoot;
	bool haveRoot = false;
	int64_t nodes = 0;

	[[noreturn]] void Fail( const YAML::Mark& mark, const Twk::CUnicodeString& reason ) const
	{
		Twk::GenerateCheck( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR, fileName, PlaceText( mark ), reason );
	}

	void Open( const YAML::Mark& mark, const Twk::CPtr<IYamlBaseNode>& node, YAML::anchor_t anchor )
	{
		// Refused as soon as the collection opens, before its contents are read. An alias of a
		// collection does not pass through here, so Add has its own test.
		if( !open.empty() && open.back().node->AsMappingNode() != nullptr && !open.back().haveKey ) {
			Fail( mark, u"a mapping key that is not a scalar" );
		}
		open.push_back( COpenNode{ node, mark, anchor, false, Twk::CUnicodeString() } );
	}

	void Close()
	{
		TWK_ASSERT( !open.empty() );
		// Taken off the stack before Add, which would otherwise find the collection to be its own
		// parent.
		COpenNode done = std::move( open.back() );
		open.pop_back();
		Add( done.mark, done.node, done.anchor, true );
	}

	// Places a complete node (null for a null value) in its parent.
	void Add( const YAML::Mark& mark, const Twk::CPtr<IYamlBaseNode>& node, YAML::anchor_t anchor, bool counted = false )
	{
		const int64_t size = node == nullptr ? 1 : node->GetTreeSize();
		// A collection's own nodes were counted as they came.
		nodes += counted ? 1 : size;
		// For a text of 100 bytes the limit is 65636. Each alias of a list of 1000 nodes adds
		// 1000, so nested aliases reach the limit while the trees in memory are still small.
		if( nodes > nodeLimit ) {
			Fail( mark, u"aliases that stand for too many nodes" );
		}
		if( anchor != YAML::NullAnchor ) {
			// A null node is entered too. OnAlias therefore tests for a missing entry and not for
			// a null one.
			anchors[anchor] = node;
		}
		if( open.empty() ) {
			TWK_ASSERT( !haveRoot );
			documentRoot = node;
			haveRoot = true;
			return;
		}
		COpenNode& parent = open.back();
		if( CYamlSequenceNode* sequence = parent.node->AsSequenceNode() ) {
			sequence->AddChild( node );
			return;
		}
		CYamlMappingNode* mapping = parent.node->AsMappingNode();
		// Keys and values arrive in turn as separate nodes. The first is held as the pending key,
		// and the next completes the pair.
		if( !parent.haveKey ) {
			if( node != nullptr && node->AsScalarNode() == nullptr ) {
				Fail( mark, u"a mapping key that is not a scalar" );
			}
			// A null key reads as the empty string, so a mapping with both a null and an empty key
			// is refused as having a key twice.
			parent.key = node == nullptr ? Twk::CUnicodeString() : node->AsScalarNode()->GetValue();
			parent.haveKey = true;
			return;
		}
		if( !mapping->AddChild( parent.key, node ) ) {
			Fail( mark, Twk::CUnicodeString( u"the key '" ) + parent.key + u"' given twice" );
		}
		parent.haveKey = false;
	}
};

} // namespace

void CYamlParser::ParseString( const Twk::CUnicodeString& text, const Twk::CUnicodeString& fileName )
{
	const Twk::CUnicodeString name = fileName.IsEmpty() ? Drennix::MSG_DX_YAMLHELPER_YAML_IN_MEMORY.UnicodeStr() : fileName;
	const std::string bytes = text.ToUtf8();
	// Measured in UTF-8, which can be longer than the file: 12 MiB of UTF-16 with three UTF-8
	// bytes for each unit becomes 18 MiB, passes the test in ParseFile and is refused here.
	if( static_cast<int64_t>( bytes.size() ) > MaxTextLength ) {
		Twk::GenerateCheck( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR, name, u"/", u"a text larger than 16 MiB" );
	}
	// Collected apart from the member, so a failed parse leaves the documents of the previous one
	// in place.
	std::vector<Twk::CPtr<IYamlBaseNode>> parsed;
	try {
		std::istringstream stream( bytes );
		YAML::Parser parser( stream );
		CTreeBuilder builder( name, static_cast<int64_t>( bytes.size() ) + AliasAllowance, parsed );
		while( parser.HandleNextDocument( builder ) ) {
		}
	} catch( const YAML::Exception& e ) {
		Twk::GenerateCheck( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR, name, PlaceText( e.mark ), Twk::CUnicodeString::FromUtf8( e.msg ) );
	} catch( const std::bad_alloc& ) {
		Twk::GenerateMemoryException();
	}
	documents = std::move( parsed );
}

void CYamlParser::ParseFile( const Twk::CUnicodeString& fileName, int flags )
{
	TWK_ASSERT( flags == 0 );
	Twk::CFile file( fileName, Twk::CFile::modeRead );
	// Refuses a large file before ReadText makes a buffer of its size.
	if( file.GetLength() > MaxTextLength ) {
		Twk::GenerateCheck( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR, fileName, u"/", u"a text larger than 16 MiB" );
	}
	ParseString( Drennix::TextTools::ReadText( file ), fileName );
}

Twk::CPtr<IYamlBaseNode> CYamlParser::RootNode( int index ) const
{
	TWK_ASSERT( index >= 0 && index < DocumentsCount() );
	return documents[static_cast<size_t>( index )];
}

} // namespace Kelvary
