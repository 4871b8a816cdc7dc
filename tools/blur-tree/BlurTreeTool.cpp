// Fits the four open subtrees of the blur decision tree on our own pages and
// writes the built-in tree's node table as a C++ source:
//
//   image-blur-tree [--output FILE]
//
// The pages: rendered pages (one to three columns, photo blocks, tables,
// both faces) and text pages, gray at 300 dpi, each blurred by seeded
// Gaussians of sigma 0 to 4 (PageDefects) and given noise of sigma 1 to 8.
// Every page goes through the defect analyzer's own path to the blur
// detector's blocks, and every decided block is labelled by its page's blur:
// class 0 up to 0.8, class 2 from 1.2 to 2.0, class 3 from 2.5 (pages
// between are left out). The blocks that the tree's fixed first levels send
// to each open subtree fit that subtree by impurity (depth at most 6, at
// least 20 blocks a leaf) over the splits feature < constant and feature <
// t x constant. Without --output the table goes to standard output. Two runs
// write the same file.
#include "image/quality/BlurDecisionTree.h"
#include "image/quality/ImageBlurDetector.h"
#include "image/quality/ImageBlurStatisticsAnalyzerImpl.h"
#include "image/quality/ImageDefectAnalyzer.h"

#include "image/module/ImageServices.h"

#include "examples/pages/PageDefects.h"
#include "examples/pages/RenderedPages.h"
#include "tests/support/TextPages.h"

#include "tools/fit/DecisionTrees.h"

#include "framework/Factory.h"
#include "framework/Module.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Image::BlurFeatureCount;

// The pages: seeds of the rendered and the text pages, and the blurs.
constexpr unsigned FirstSeed = 1;
constexpr int RenderedPageCount = 12;
constexpr int TextPageCount = 4;
constexpr double Blurs[] = { 0.0, 0.4, 0.8, 1.2, 1.6, 2.0, 2.5, 3.0, 4.0 };
constexpr double Noises[] = { 1, 2, 4, 8 };
// The paper's and the ink's darkness of a text page.
constexpr double Paper = 14;
constexpr double Ink = 237;

int LabelOfBlur( double sigma )
{
	return sigma <= 0.8 ? 0 : sigma >= 1.2 && sigma <= 2.0 ? 2 : sigma >= 2.5 ? 3 : -1;
}

struct CGrayPage {
	std::vector<uint8_t> Darkness;
	int Width = 0;
	int Height = 0;
	std::string Name;
};

std::vector<CGrayPage> BasePages()
{
	std::vector<CGrayPage> pages;
	const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns,
		RenderedPages::TLayout::ThreeColumns };
	for( int i = 0; i < RenderedPageCount; i++ ) {
		RenderedPages::CPageRequest request;
		request.Seed = FirstSeed + static_cast<unsigned>( i );
		request.Layout = layouts[i % 3];
		request.Photo = i % 2 == 0;
		request.Table = i % 4 == 1;
		request.Serif = i % 3 != 2;
		request.PointSize = 9 + i % 4 * 2;
		request.NoiseSigma = 0;
		const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
		pages.push_back( { page.Gray, page.Width, page.Height, "rendered " + request.Name() } );
	}
	for( int i = 0; i < TextPageCount; i++ ) {
		const unsigned seed = FirstSeed + static_cast<unsigned>( i );
		const TextPages::CTextPage page = TextPages::RenderTextPage( seed );
		CGrayPage gray{ std::vector<uint8_t>( page.Ink.size() ), page.Width, page.Height, "text page " + std::to_string( seed ) };
		for( size_t p = 0; p < page.Ink.size(); p++ ) {
			gray.Darkness[p] = static_cast<uint8_t>( std::lround( Paper + ( Ink - Paper ) * page.Ink[p] / 255.0 ) );
		}
		pages.push_back( std::move( gray ) );
	}
	return pages;
}

Twk::CPtr<Image::IImage> GrayImage( Image::IImageServices& services, const std::vector<uint8_t>& darkness, int width, int height )
{
	const Twk::CPtr<Image::IImage> image = services.CreateGrayMemoryImage( width, height, 300, 4 );
	const Twk::CPtr<Image::IGrayImageWriter> writer = Image::GetGrayImageWriter( image.Ptr() );
	for( int y = 0; y < height; y++ ) {
		std::memcpy( writer->GetLineBuffer( y ), darkness.data() + static_cast<size_t>( y ) * static_cast<size_t>( width ), static_cast<size_t>( width ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// A decided block's features, each also divided by t (the splits against
// t x constant), and its label.
constexpr int ColumnCount = 2 * BlurFeatureCount;

struct CSubtreeData {
	Fit::CDataset Data{ ColumnCount };
};

// The open subtree (0 to 3: nodes 4, 5, 6, 7 of the table) that the fixed
// levels send the vector to, or -1 for the fixed leaf of class 0.
int OpenSubtree( const Image::CBlurFeatureVector& v )
{
	const std::vector<Image::CBlurTreeNode>& fixed = Image::CBlurDecisionTree::BuiltIn().Nodes();
	size_t i = 0;
	while( i < 4 ) {
		const Image::CBlurTreeNode& node = fixed[i];
		const bool less = node.First.Value( v, 0 ) < node.Second.Value( v, 0 );
		i = static_cast<size_t>( less ? node.Less : node.NotLess );
	}
	return i == 8 ? -1 : static_cast<int>( i ) - 4;
}

void CollectBlocks( Image::IImageServices& services, const CGrayPage& base, std::array<CSubtreeData, 4>& subtrees, int& pageIndex )
{
	const Twk::CPtr<Image::IImageDefectAnalyzerParams> params =
		Twk::CreateObject<Image::IImageDefectAnalyzerParams>( u"Image.ImageDefectAnalyzerParams" );
	for( const double sigma : Blurs ) {
		const int label = LabelOfBlur( sigma );
		const double noise = Noises[static_cast<size_t>( pageIndex ) % std::size( Noises )];
		const unsigned seed = 1000u + static_cast<unsigned>( pageIndex++ );
		std::vector<uint8_t> darkness = sigma > 0 ? PageDefects::Blurred( base.Darkness, base.Width, base.Height, sigma ) : base.Darkness;
		darkness = PageDefects::WithNoise( darkness, base.Width, base.Height, noise, seed );
		const Twk::CPtr<Image::IImageDefectAnalyzer> analyzer = Twk::CreateObject<Image::IImageDefectAnalyzer>( u"Image.ImageDefectAnalyzer" );
		analyzer->Analyze( GrayImage( services, darkness, base.Width, base.Height ).Ptr(), params.Ptr() );
		const Image::DefectAnalysis::CBlurInputs inputs = Image::DefectAnalysis::GetBlurInputs( analyzer.Ptr() );
		Image::CImageBlurDetector detector( inputs.Response.Ptr(), inputs.Edges.Ptr(), inputs.T );
		detector.CollectStatistics();
		Image::CImageBlurDetector::OrderHalves( detector.GetBlocks() );
		Image::CImageBlurStatisticsAnalyzer blockAnalyzer( inputs.T );
		blockAnalyzer.PrepareGrid( detector.GetBlocks() );
		int decided = 0;
		for( Image::CBlurBlockStatistics& block : detector.GetBlocks().Records() ) {
			const Image::CBlurFeatureVector v = blockAnalyzer.ComputeFeatures( block );
			if( !blockAnalyzer.IsDecided( v ) ) {
				continue;
			}
			decided++;
			const int subtree = OpenSubtree( v );
			if( label < 0 || subtree < 0 ) {
				continue;
			}
			std::vector<double> columns( ColumnCount );
			for( int f = 0; f < BlurFeatureCount; f++ ) {
				columns[static_cast<size_t>( f )] = v.Features[static_cast<size_t>( f )];
				columns[static_cast<size_t>( BlurFeatureCount + f )] =
					inputs.T > 0 ? v.Features[static_cast<size_t>( f )] / inputs.T : std::numeric_limits<double>::quiet_NaN();
			}
			subtrees[static_cast<size_t>( subtree )].Data.Add( columns, label, pageIndex );
		}
		std::fprintf( stderr, "%s, blur %.1f, noise %.0f: t %.3f, %d decided blocks\n", base.Name.c_str(), sigma, noise, inputs.T, decided );
	}
}

std::string Number( double value )
{
	char text[64];
	std::snprintf( text, sizeof( text ), "%.9g", value );
	return text;
}

// The subtree's nodes from index first on, as table rows; its root's index
// is first.
void WriteSubtree( const std::vector<Fit::CTreeNode>& nodes, int first, std::ostringstream& out )
{
	for( const Fit::CTreeNode& node : nodes ) {
		if( node.IsLeaf ) {
			out << "\t\tBlurLeaf( " << node.Label << " ), // " << node.Samples << " blocks\n";
			continue;
		}
		const int feature = node.Feature % BlurFeatureCount;
		const bool scaled = node.Feature >= BlurFeatureCount;
		out << "\t\tBlurNode( FeatureOperand( " << feature << " ), ";
		if( scaled ) {
			out << "{ CBlurTreeOperand::NoiseParameter, 0, " << Number( node.Threshold ) << " }";
		} else {
			out << "ConstantOperand( " << Number( node.Threshold ) << " )";
		}
		out << ", " << first + node.Less << ", " << first + node.NotLess << " ),\n";
	}
}

std::string NodeTable( const std::array<std::vector<Fit::CTreeNode>, 4>& fitted, const std::array<CSubtreeData, 4>& data )
{
	std::ostringstream out;
	out << "// The built-in blur decision tree. Nodes 0 to 3 and the leaf 8 are the\n"
		   "// tree's fixed first levels; the four subtrees below them (at 4, 5, 6 and 7)\n"
		   "// are ours, fitted by tools/blur-tree (image-blur-tree, which writes this\n"
		   "// file) on "
		<< RenderedPageCount << " rendered and " << TextPageCount << " text pages from seed " << FirstSeed
		<< ", each blurred by sigma 0, 0.4,\n"
		   "// 0.8, 1.2, 1.6, 2, 2.5, 3 and 4 with noise of sigma 1, 2, 4 or 8 (seeds from\n"
		   "// 1000): blocks of blur up to 0.8 class 0, 1.2 to 2 class 2, from 2.5 class 3.\n"
		   "// Blocks: ";
	for( size_t i = 0; i < 4; i++ ) {
		out << ( i == 0 ? "" : ", " ) << data[i].Data.Size();
	}
	out << " in the four subtrees.\n"
		   "#include \"image/quality/BlurDecisionTree.h\"\n\n"
		   "namespace Image {\n\n"
		   "std::vector<CBlurTreeNode> BuiltInBlurTreeNodes()\n"
		   "{\n"
		   "\treturn {\n"
		   "\t\t// 0: the spread of the first-distance shares.\n"
		   "\t\tBlurNode( FeatureOperand( 29 ), ConstantOperand( 2.936283 ), 1, 2 ),\n"
		   "\t\t// 1, 2: the mean of the second-distance means.\n"
		   "\t\tBlurNode( FeatureOperand( 37 ), ConstantOperand( 2.757641 ), 3, 4 ),\n"
		   "\t\tBlurNode( FeatureOperand( 37 ), ConstantOperand( 3.169922 ), 5, 6 ),\n"
		   "\t\t// 3: the mean of the second-amplitude means.\n"
		   "\t\tBlurNode( FeatureOperand( 93 ), ConstantOperand( 17.18595 ), 7, 8 ),\n";
	// Each subtree's root in its slot (4 to 7), its other nodes after the
	// fixed leaf 8, one subtree after the other.
	std::array<int, 4> firsts{};
	int next = 9;
	for( size_t i = 0; i < 4; i++ ) {
		firsts[i] = next;
		next += static_cast<int>( fitted[i].size() ) - 1;
	}
	const char* const titles[] = { "feature 29 below, feature 37 not", "feature 29 not below, feature 37 below", "neither below",
		"both below, weak second peaks" };
	std::ostringstream rest;
	for( size_t i = 0; i < 4; i++ ) {
		// Indices: the root at 4 + i, node k > 0 at firsts[i] + k - 1.
		std::vector<Fit::CTreeNode> nodes = fitted[i];
		const auto place = [&]( int k ) { return k == 0 ? static_cast<int>( 4 + i ) : firsts[i] + k - 1; };
		for( Fit::CTreeNode& node : nodes ) {
			if( !node.IsLeaf ) {
				node.Less = place( node.Less );
				node.NotLess = place( node.NotLess );
			}
		}
		std::ostringstream root;
		WriteSubtree( { nodes[0] }, 0, root );
		out << "\t\t// " << 4 + i << ": " << titles[i] << ".\n" << root.str();
		if( nodes.size() > 1 ) {
			rest << "\t\t// " << firsts[i] << " on: below node " << 4 + i << ".\n";
			WriteSubtree( std::vector<Fit::CTreeNode>( nodes.begin() + 1, nodes.end() ), 0, rest );
		}
	}
	out << "\t\t// 8: both below, strong second peaks.\n\t\tBlurLeaf( 0 ),\n" << rest.str();
	out << "\t};\n}\n\n} // namespace Image\n";
	return out.str();
}

int Run( const std::string& output )
{
	const Twk::CPtr<Image::IImageServices> services = Twk::CreateObject<Image::IImageServices>( u"Image.ImageServices" );
	std::array<CSubtreeData, 4> subtrees;
	int pageIndex = 0;
	for( const CGrayPage& page : BasePages() ) {
		CollectBlocks( *services, page, subtrees, pageIndex );
	}
	std::array<std::vector<Fit::CTreeNode>, 4> fitted;
	for( size_t i = 0; i < 4; i++ ) {
		fitted[i] = Fit::FitClassificationTree( subtrees[i].Data, Fit::CTreeOptions{} );
		std::fprintf( stderr, "subtree %zu: %zu blocks (classes 0 %zu, 2 %zu, 3 %zu), %zu nodes\n", i, subtrees[i].Data.Size(),
			subtrees[i].Data.CountLabel( 0 ), subtrees[i].Data.CountLabel( 2 ), subtrees[i].Data.CountLabel( 3 ), fitted[i].size() );
	}
	const std::string table = NodeTable( fitted, subtrees );
	if( output.empty() ) {
		std::fputs( table.c_str(), stdout );
		return 0;
	}
	std::ofstream file( output, std::ios::binary | std::ios::trunc );
	file << table;
	if( !file.good() ) {
		std::fprintf( stderr, "error: cannot write %s\n", output.c_str() );
		return 1;
	}
	return 0;
}

} // namespace

int main( int argc, char** argv )
{
	std::string output;
	for( int i = 1; i < argc; i++ ) {
		if( std::strcmp( argv[i], "--output" ) == 0 && i + 1 < argc ) {
			output = argv[++i];
		} else {
			std::fprintf( stderr, "usage: image-blur-tree [--output FILE]\n" );
			return 2;
		}
	}
	Twk::StartUp();
	int result = 1;
	try {
		result = Run( output );
	} catch( const std::exception& e ) {
		std::fflush( stdout );
		std::fprintf( stderr, "error: %s\n", e.what() );
	}
	Twk::ShutDown();
	return result;
}
