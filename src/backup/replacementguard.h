#pragma once

#include <QCoroTask>
#include <QObject>
#include <memory>

namespace tz::backup {

// Serialises what replaces the working database file: a restore, an import and a sync run
// (which may download or merge into the same ".tmp"). One holder at a time; the others wait in
// the order they asked. The holder keeps its Lease for as long as it works on the file.
class ReplacementGuard : public QObject {
    Q_OBJECT
public:
    class Lease {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept : m_state(std::move(other.m_state)) {}
        Lease &operator=(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease() { release(); }
        void release();
        bool holds() const { return bool(m_state); }

    private:
        friend class ReplacementGuard;
        struct State;
        explicit Lease(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    explicit ReplacementGuard(QObject *parent = nullptr);
    ~ReplacementGuard() override;

    // Completes once the caller holds the guard.
    QCoro::Task<Lease> acquire();
    bool isHeld() const;
    int waiting() const;

signals:
    // Held or released.
    void changed();

private:
    std::shared_ptr<Lease::State> m_state;
};

} // namespace tz::backup
