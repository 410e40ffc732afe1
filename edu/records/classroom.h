#pragma once

// Where the student belongs: a classroom as the backend describes it, and the
// student's membership of one classroom. Nothing here interprets the lists, the
// alias map or the times; they are carried as received.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/json/json.h"

namespace edu {

// A classroom with its join code, teacher and students.
struct Classroom {
    std::string id;
    std::string name;
    std::string join_code;
    std::string teacher_name;
    std::vector<std::string> students;
    std::vector<std::string> removed_students;
    std::map<std::string, std::string> student_aliases;  // written in ascending key order
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const Classroom&, const Classroom&) = default;
};

// The student's membership of one classroom.
struct ClassroomMembership {
    std::string classroom_id;
    std::string classroom_name;
    std::string join_code;
    std::string student_name;
    std::string joined_at;  // RFC 3339 local time of joining, when written here

    friend bool operator==(const ClassroomMembership&, const ClassroomMembership&) = default;
};

}  // namespace edu

template <>
struct json::Record<edu::Classroom> {
    using T = edu::Classroom;
    static constexpr std::string_view name = "Classroom";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id),
        json::member("name", &T::name),
        json::member("join_code", &T::join_code),
        json::member("teacher_name", &T::teacher_name),
        json::member("students", &T::students, json::defaulted),
        json::member("removed_students", &T::removed_students, json::defaulted),
        json::member("student_aliases", &T::student_aliases, json::defaulted),
        json::member("created_at", &T::created_at),
        json::member("updated_at", &T::updated_at),
    };
};

template <>
struct json::Record<edu::ClassroomMembership> {
    using T = edu::ClassroomMembership;
    static constexpr std::string_view name = "ClassroomMembership";
    static constexpr auto members = std::tuple{
        json::member("classroom_id", &T::classroom_id),
        json::member("classroom_name", &T::classroom_name),
        json::member("join_code", &T::join_code),
        json::member("student_name", &T::student_name),
        json::member("joined_at", &T::joined_at),
    };
};
