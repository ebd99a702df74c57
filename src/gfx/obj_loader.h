// Reader of the Wavefront OBJ subset the embedded models use: objects ("o"),
// positions ("v"), normals ("vn"), triangles ("f", position//normal or
// position/texture/normal); "#" and "s" lines are ignored, anything else is
// reported on stderr and skipped, as is a face with a corner that cannot be
// read; no exception leaves the reader on bad text. Builds de-duplicated vertex
// and index arrays with normals smoothed per object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

namespace objLoader {

// One object: its name (empty when a face came before any "o" line) and its face
// corners as zero-based (position, normal) indices, three per triangle.
struct tObj {
  explicit tObj(std::string name = std::string()) : m_name(std::move(name)) { m_corners.reserve(1000); }

  std::string m_name;
  std::vector<std::pair<int, int>> m_corners;
};

namespace detail {

inline std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Parses one corner word; false for a word without a numeric position and normal
// part, and for numbers beyond int or of INT_MIN (whose zero-based index would
// not fit an int either).
inline bool parseCorner(const std::string& word, int& position, int& normal) {
  std::string parts[3];
  size_t count = 0;
  size_t start = 0;
  while (count < 3) {
    const size_t slash = word.find('/', start);
    parts[count++] = word.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (count < 3) return false;
  try {
    position = std::stoi(parts[0]);
    normal = std::stoi(parts[2]);
  } catch (const std::invalid_argument&) {
    return false;
  } catch (const std::out_of_range&) {
    return false;
  }
  return position != std::numeric_limits<int>::min() && normal != std::numeric_limits<int>::min();
}

// Hash consistent with member-wise float equality of a vertex made of floats
// (+0 and -0 hash alike; a NaN never compares equal, so where it lands is moot).
template <typename V>
struct tVertexHash {
  static_assert(std::is_trivially_copyable<V>::value && sizeof(V) % sizeof(float) == 0,
                "vertices are plain records of floats");
  size_t operator()(const V& v) const {
    float values[sizeof(V) / sizeof(float)];
    std::memcpy(values, &v, sizeof(V));
    uint64_t h = 1469598103934665603ull;
    for (float x : values) {
      if (x == 0.0f) x = 0.0f;
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

}  // namespace detail

// Appends what the text holds to the three lists.
inline void readRawFromStream(std::istream& in, std::vector<glm::vec3>& positions, std::vector<glm::vec3>& normals,
                              std::vector<tObj>& objects) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "#" || key == "s") continue;
    if (key == "o") {
      std::string rest;
      std::getline(words, rest);
      objects.emplace_back(detail::trim(rest));
    } else if (key == "v" || key == "vn") {
      glm::vec3 p(0.0f);
      words >> p.x >> p.y >> p.z;
      (key == "v" ? positions : normals).push_back(p);
    } else if (key == "f") {
      if (objects.empty()) objects.emplace_back();
      // Triangles are three consecutive corners: a face short of a corner is
      // dropped whole, or every later triangle of the object would be misread.
      std::pair<int, int> face[3];
      bool usable = true;
      for (auto& slot : face) {
        std::string corner;
        words >> corner;
        int position = 0;
        int normal = 0;
        if (!detail::parseCorner(corner, position, normal)) {
          std::cerr << "OBJLOADER: Error while parsing: face of invalid format:" << corner << std::endl;
          usable = false;
          continue;
        }
        slot = {position - 1, normal - 1};
      }
      if (usable) objects.back().m_corners.insert(objects.back().m_corners.end(), face, face + 3);
    } else {
      std::cerr << "OBJLOADER: Unknown .obj line type '" << key << "' in line: " << line << std::endl;
    }
  }
}

// Fills vertices and indices (both cleared first): every corner becomes
// makeVertex(object name, position, normal), the normal being the normalised sum of
// the normals of all corners of the same object at the same position; equal
// vertices are stored once. A triangle that names a position or normal outside
// the lists is skipped (reported on stderr). False, with both outputs empty, when
// the model needs more vertices than the index type can number.
template <typename V, typename I>
bool fromStream(std::istream& in, std::vector<V>& vertices, std::vector<I>& indices,
                const std::function<V(const std::string&, const glm::vec3&, const glm::vec3&)>& makeVertex) {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<tObj> objects;
  positions.reserve(1000);
  normals.reserve(1000);
  readRawFromStream(in, positions, normals, objects);

  size_t cornerCount = 0;
  for (const tObj& obj : objects) cornerCount += obj.m_corners.size();
  vertices.clear();
  indices.clear();
  vertices.reserve(cornerCount);
  indices.reserve(cornerCount);

  const size_t maxVertices = static_cast<size_t>(std::numeric_limits<I>::max()) + 1;
  auto inRange = [&](const std::pair<int, int>& c) {
    return c.first >= 0 && static_cast<size_t>(c.first) < positions.size() && c.second >= 0 &&
           static_cast<size_t>(c.second) < normals.size();
  };

  std::vector<char> usable;
  std::unordered_map<int, glm::vec3> normalSums;
  // Index of every vertex stored so far: the first equal vertex, found without a
  // linear search (a model near the index limit would take minutes otherwise).
  std::unordered_map<V, size_t, detail::tVertexHash<V>> stored;
  for (const tObj& obj : objects) {
    const auto& corners = obj.m_corners;
    // Triangles are three consecutive corners; one bad corner drops its triangle.
    usable.assign(corners.size(), 1);
    for (size_t first = 0; first < corners.size(); first += 3) {
      const size_t end = std::min(first + 3, corners.size());
      bool ok = true;
      for (size_t i = first; i < end; ++i) ok = ok && inRange(corners[i]);
      if (ok) continue;
      std::cerr << "OBJLOADER: Error while building: triangle of object '" << obj.m_name
                << "' refers to a position or normal that does not exist, skipped" << std::endl;
      for (size_t i = first; i < end; ++i) usable[i] = 0;
    }
    // Sums in corner order, so every corner of a position gets the same normal.
    normalSums.clear();
    for (size_t i = 0; i < corners.size(); ++i) {
      if (!usable[i]) continue;
      auto it = normalSums.emplace(corners[i].first, glm::vec3(0.0f)).first;
      it->second += normals[static_cast<size_t>(corners[i].second)];
    }
    for (size_t i = 0; i < corners.size(); ++i) {
      if (!usable[i]) continue;
      const glm::vec3& position = positions[static_cast<size_t>(corners[i].first)];
      const V vertex = makeVertex(obj.m_name, position, glm::normalize(normalSums[corners[i].first]));
      auto found = stored.find(vertex);
      if (found == stored.end()) {
        if (vertices.size() == maxVertices) {
          std::cerr << "OBJLOADER: model has more than " << maxVertices << " vertices, refused" << std::endl;
          vertices.clear();
          indices.clear();
          return false;
        }
        found = stored.emplace(vertex, vertices.size()).first;
        vertices.push_back(vertex);
      }
      indices.push_back(static_cast<I>(found->second));
    }
  }
  vertices.shrink_to_fit();
  indices.shrink_to_fit();
  return true;
}

}  // namespace objLoader
