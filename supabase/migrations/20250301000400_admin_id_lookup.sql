-- The admin-id lookup runs inside every policy check. Compared with the inlined
-- auth.uid() expression, the profile's primary key goes unused and each check
-- reads every profile of the project (re-reading the JWT claims per row).
-- Taking the caller's id once, as a scalar subquery, makes it one index probe.
-- Same result, same rights; only the plan changes.
create or replace function tarnwick_private.current_admin_id()
returns uuid
language sql stable security definer
set search_path = ''
as $$
  select coalesce(
    (select p.primary_admin_id from public.a_tw_profiles p where p.id = (select auth.uid())),
    (select auth.uid()))
$$;

revoke all on function tarnwick_private.current_admin_id() from public;
grant execute on function tarnwick_private.current_admin_id() to authenticated;
