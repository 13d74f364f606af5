-- Note numbers belong to an account. One counter per prefix across the backend let any
-- account squat another's numbers (the prefix comes from the company name, so it is easy
-- to guess): the number function then stepped past every taken number, one lookup per
-- step inside one transaction, and with enough squatted numbers never finished. The
-- shared counter also told each account how many numbers the others had drawn.
--
-- Now a number is unique within its account (the account's id and the number), each
-- account keeps its own counter per prefix, only the caller's account's notes count as
-- taken, and the next free number is found by one statement.
--
-- The account of a note is primary_admin_id, or user_id for a note written without one:
-- the same rule by which the policies decide whose a note is.

-- The account's id of a note, as the policies read it.
create or replace function tarnwick_private.note_account_id(p_primary_admin_id uuid, p_user_id uuid)
returns uuid
language sql immutable parallel safe
set search_path = ''
as $$
  select coalesce(p_primary_admin_id, p_user_id)
$$;

-- The text of number n: the prefix, "-" and at least six digits.
create or replace function tarnwick_private.note_number_text(p_prefix text, p_n bigint)
returns text
language sql immutable parallel safe
set search_path = ''
as $$
  -- lpad would cut longer numbers short; past six digits the number grows instead.
  select p_prefix || '-' || case when p_n < 1000000 then lpad(p_n::text, 6, '0') else p_n::text end
$$;

-- Both stay executable by everyone: the unique index below evaluates the first for
-- every writer of a note, and neither reads any data.

create table tarnwick_private.account_note_number_counters (
  admin_id   uuid not null,
  prefix     text not null,
  last_value bigint not null,
  primary key (admin_id, prefix)
);
revoke all on table tarnwick_private.account_note_number_counters from public;

-- Every account that already has notes under a prefix goes on from the backend-wide
-- counter's value, so no account is handed a number it was given before.
insert into tarnwick_private.account_note_number_counters (admin_id, prefix, last_value)
select distinct tarnwick_private.note_account_id(w.primary_admin_id, w.user_id), c.prefix, c.last_value
  from public.wtn_notes w
  join tarnwick_private.note_number_counters c
    on c.prefix = substring(w.note_number from '^(.+)-[0-9]+$')
 where w.note_number is not null;

drop table tarnwick_private.note_number_counters;

-- Uniqueness within the account. Nothing stored so far was unique by constraint; the
-- numbers the function issued were unique backend-wide, which is stricter. Notes written
-- by other means may already repeat a number within their account: those later repeats
-- stay exactly as stored and are left out of the constraint by id (the first note of each
-- number is in it), so the migration changes no stored row and cannot fail on old data.
-- The lookups of the number function use the same index, in byte order ("C"), so a
-- prefix is one range.
do $$
declare
  repeats uuid[];
begin
  select coalesce(array_agg(d.id order by d.id), '{}') into repeats
    from (select w.id,
                 row_number() over (partition by tarnwick_private.note_account_id(w.primary_admin_id, w.user_id),
                                                 w.note_number
                                    order by w.created_at, w.id) as k
            from public.wtn_notes w
           where w.note_number is not null) d
   where d.k > 1;
  if cardinality(repeats) = 0 then
    create unique index wtn_notes_account_note_number_key on public.wtn_notes
      (tarnwick_private.note_account_id(primary_admin_id, user_id), (note_number collate "C"));
  else
    execute format(
      'create unique index wtn_notes_account_note_number_key on public.wtn_notes '
      '(tarnwick_private.note_account_id(primary_admin_id, user_id), (note_number collate "C")) '
      'where id <> all (%L::uuid[])', repeats);
    create index wtn_notes_account_note_number_idx on public.wtn_notes
      (tarnwick_private.note_account_id(primary_admin_id, user_id), (note_number collate "C"));
  end if;
end
$$;

-- The caller's account's next note number for a prefix: PFX-000001, PFX-000002, ...,
-- PFX-1000000. The counter row's lock queues concurrent callers of one account and
-- prefix, so each gets its own value. A number that a note of the account already
-- carries is passed over; notes of other accounts do not count. Numbers are never
-- handed out twice within an account: a value is used up once issued.
create or replace function public.generate_unique_note_number(p_user_id uuid, p_prefix_text text)
returns text
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  account uuid;
  pfx text := btrim(p_prefix_text);
  first_try bigint;
  n bigint;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  account := tarnwick_private.current_admin_id();
  if p_user_id is null or (p_user_id <> caller and p_user_id is distinct from account) then
    raise exception 'p_user_id is not the caller or the caller''s account'
      using errcode = '42501';
  end if;
  if pfx is null or pfx = '' then
    raise exception 'p_prefix_text must not be empty' using errcode = '22023';
  end if;
  if char_length(pfx) > 16 or pfx ~ '[[:space:][:cntrl:]]' then
    raise exception 'p_prefix_text must be at most 16 characters without white space'
      using errcode = '22023';
  end if;

  insert into tarnwick_private.account_note_number_counters as c (admin_id, prefix, last_value)
  values (account, pfx, 1)
  on conflict on constraint account_note_number_counters_pkey
    do update set last_value = c.last_value + 1
  returning c.last_value into first_try;

  -- The smallest free number from first_try on: first_try itself, or one past a taken
  -- number, whichever is not taken. Only this account's numbers under this prefix are read.
  with taken as (
    select t.k
      from (select w.note_number,
                   case when substr(w.note_number, char_length(pfx) + 2) ~ '^[0-9]{1,18}$'
                        then substr(w.note_number, char_length(pfx) + 2)::bigint end as k
              from public.wtn_notes w
             where tarnwick_private.note_account_id(w.primary_admin_id, w.user_id) = account
               and (w.note_number collate "C") >= (pfx || '-') collate "C"
               and (w.note_number collate "C") < (pfx || '.') collate "C") t
     where t.k >= first_try
       and t.note_number = tarnwick_private.note_number_text(pfx, t.k)
  )
  select min(c.k) into n
    from (select first_try as k union all select taken.k + 1 from taken) c
   where not exists (select 1 from taken where taken.k = c.k);

  if n > first_try then
    update tarnwick_private.account_note_number_counters c
       set last_value = n
     where c.admin_id = account and c.prefix = pfx;
  end if;
  return tarnwick_private.note_number_text(pfx, n);
end
$$;

revoke all on function public.generate_unique_note_number(uuid, text) from public, anon;
grant execute on function public.generate_unique_note_number(uuid, text) to authenticated;
